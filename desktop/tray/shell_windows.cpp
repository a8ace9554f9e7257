#include "desktop/tray/shell_windows.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/notices.hpp"
#include "app/statedir.hpp"
#include "app/store_windows.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

namespace vt {
namespace {

// A MessageBoxW on a thread of its own whose window is found with a CBT hook of that thread,
// so that its text can be replaced (the static control 0xFFFF) and the box closed from
// elsewhere.
class winBox final : public infoBox {
public:
    explicit winBox(std::wstring text) : text_(std::move(text)) {}

    void setText(const std::string& text) override {
        std::wstring w = widen(text);
        HWND h = nullptr;
        {
            std::lock_guard lk(mu_);
            text_ = w;
            h = hwnd_;
        }
        // Sent to the box's thread, which runs the box's modal loop until the box is gone.
        if (h) SetDlgItemTextW(h, 0xFFFF, w.c_str());
    }
    void close() override {
        HWND h = nullptr;
        {
            std::lock_guard lk(mu_);
            closing_ = true;
            h = hwnd_;
        }
        if (h) PostMessageW(h, WM_COMMAND, IDOK, 0);
    }
    bool isOpen() override {
        std::lock_guard lk(mu_);
        return !done_ && !closing_;
    }

    // The box's thread: shows the box until it is closed.
    void run(const std::wstring& caption) {
        std::wstring text;
        {
            std::lock_guard lk(mu_);
            text = text_;
        }
        current = this;
        hook_ = SetWindowsHookExW(WH_CBT, &winBox::cbt, nullptr, GetCurrentThreadId());
        (void)MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        if (hook_) UnhookWindowsHookEx(std::exchange(hook_, nullptr));
        current = nullptr;
        std::lock_guard lk(mu_);
        done_ = true;
        hwnd_ = nullptr;
    }

private:
    // The box's window is known once it is activated; a close or a text that came before
    // is applied then.
    static LRESULT CALLBACK cbt(int code, WPARAM wp, LPARAM lp) noexcept {
        winBox* self = current;
        if (code == HCBT_ACTIVATE && self && self->hook_) {
            wchar_t cls[16] = {};
            auto h = reinterpret_cast<HWND>(wp);
            if (GetClassNameW(h, cls, 16) && std::wstring(cls) == L"#32770") {
                UnhookWindowsHookEx(std::exchange(self->hook_, nullptr));
                self->attach(h);
                return 0;
            }
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    }
    void attach(HWND h) {
        bool closing = false;
        std::wstring text;
        {
            std::lock_guard lk(mu_);
            hwnd_ = h;
            closing = closing_;
            text = text_;
        }
        SetDlgItemTextW(h, 0xFFFF, text.c_str());
        if (closing) PostMessageW(h, WM_COMMAND, IDOK, 0);
    }

    static thread_local winBox* current;
    HHOOK hook_ = nullptr;  // the box's thread only

    std::mutex mu_;  // guards the fields below
    std::wstring text_;
    HWND hwnd_ = nullptr;
    bool closing_ = false, done_ = false;
};

thread_local winBox* winBox::current = nullptr;

class shell final : public desktopShell {
public:
    void openURL(const std::string& target) override {
        // A NUL would cut the target short: such a target is not opened at all.
        if (target.find('\0') != std::string::npos) return;
        const std::wstring w = widen(target);
        // ShellExecuteW may hand the target to shell extensions that need COM on the calling
        // thread; callers run on the click loop, the agent's task and the window link's reader,
        // none of which has COM of its own. A thread already in another apartment keeps it.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        (void)ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (SUCCEEDED(com)) CoUninitialize();
    }
    std::shared_ptr<infoBox> openBox(const std::string& caption, const std::string& text) override {
        auto box = std::make_shared<winBox>(widen(text));
        startDetached([box, caption = widen(caption)] {
            try {
                box->run(caption);
            } catch (const std::exception& e) {
                logf("bandeja: %s", e.what());
            } catch (...) {
                logLine("bandeja: error inesperado");
            }
        });
        return box;
    }
    bool ask(const std::string& caption, const std::string& text) override {
        return MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(),
                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
    }
};

class local final : public localState {
public:
    bool autostartEnabled() override { return vt::autostartEnabled(); }
    error setAutostart(bool on) override { return vt::setAutostart(on); }
    result<std::string> stateDir() override { return vt::stateDir(); }
    error writeNotices(const std::string& path) override { return vt::writeNotices(path); }
};

}  // namespace

desktopShell& winShell() {
    static shell s;
    return s;
}

localState& winLocalState() {
    static local l;
    return l;
}

}  // namespace vt
