#include "desktop/tray/shell_windows.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "resources/notices.hpp"
#include "state/statedir.hpp"
#include "state/autostart_windows.hpp"
#include "base/com_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "desktop/tray/tray_windows.hpp"
#include "lang/lang.hpp"

namespace vt {
namespace {

// The information box: a modeless dialog made to look like MessageBoxW with MB_OK |
// MB_ICONINFORMATION (class #32770, its text in the static control 0xFFFF, the button IDOK), on
// the tray's loop thread, so that no thread is kept for it; before or without the loop, on a
// thread of its own that ends with the box. Its text is replaced and the box closed from any
// thread through messages posted to it.
constexpr int boxTextId = 0xFFFF;
constexpr int boxIconId = 0x14;
constexpr UINT msgBoxText = WM_APP + 1;  // apply the stored text

void putWord(std::vector<WORD>& t, WORD w) { t.push_back(w); }
void putDword(std::vector<WORD>& t, DWORD d) {
    t.push_back(LOWORD(d));
    t.push_back(HIWORD(d));
}
void putText(std::vector<WORD>& t, const wchar_t* s) {
    for (; *s; ++s) t.push_back(static_cast<WORD>(*s));
    t.push_back(0);
}
// One control of a DLGTEMPLATE (DWORD-aligned), of a predefined class by its atom; the
// positions are set when the box is laid out.
void putItem(std::vector<WORD>& t, DWORD style, int id, WORD classAtom, const wchar_t* title) {
    if (t.size() % 2) t.push_back(0);
    putDword(t, style | WS_CHILD | WS_VISIBLE);
    putDword(t, 0);  // extended style
    for (int i = 0; i < 4; ++i) putWord(t, 0);
    putWord(t, static_cast<WORD>(id));
    putWord(t, 0xFFFF);
    putWord(t, classAtom);
    putText(t, title);
    putWord(t, 0);  // no creation data
}

class winBox final : public infoBox, public std::enable_shared_from_this<winBox> {
public:
    winBox(std::wstring caption, std::wstring text) : caption_(std::move(caption)), text_(std::move(text)) {}

    void setText(const std::string& text) override {
        std::wstring w = widen(text);
        HWND h = nullptr;
        {
            std::lock_guard lk(mu_);
            text_ = std::move(w);
            h = hwnd_;
        }
        if (h) PostMessageW(h, msgBoxText, 0, 0);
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

    // On the thread that owns the box from now on, which must run a message loop: makes and
    // shows it. False when there is no box (closed before, or the dialog could not be made).
    bool create() {
        {
            std::lock_guard lk(mu_);
            if (closing_) {
                done_ = true;
                return false;
            }
        }
        std::vector<WORD> t;
        putDword(t, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_NOIDLEMSG);
        putDword(t, WS_EX_DLGMODALFRAME);
        putWord(t, 3);  // controls
        for (int i = 0; i < 4; ++i) putWord(t, 0);
        putWord(t, 0);  // no menu
        putWord(t, 0);  // the dialog class
        putText(t, caption_.c_str());
        putItem(t, SS_ICON, boxIconId, 0x0082, L"");
        putItem(t, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, boxTextId, 0x0082, L"");
        putItem(t, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, IDOK, 0x0080, widen(tr(textKey::boxOk)).c_str());
        HWND h = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()),
                                            nullptr, &winBox::proc, reinterpret_cast<LPARAM>(this));
        if (!h) {
            logf("bandeja: no se pudo mostrar el aviso: %s", systemErrorText(GetLastError()).c_str());
            std::lock_guard lk(mu_);
            done_ = true;
            return false;
        }
        ShowWindow(h, SW_SHOWNORMAL);
        SetForegroundWindow(h);
        return true;
    }
    // Whether the box's window still exists; its own thread.
    [[nodiscard]] bool alive() {
        std::lock_guard lk(mu_);
        return hwnd_ != nullptr;
    }

private:
    static INT_PTR CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) noexcept {
        try {
            if (msg == WM_INITDIALOG) {
                SetWindowLongPtrW(h, DWLP_USER, lp);
                reinterpret_cast<winBox*>(lp)->attach(h);
                return TRUE;
            }
            auto* self = reinterpret_cast<winBox*>(GetWindowLongPtrW(h, DWLP_USER));
            if (!self) return FALSE;
            switch (msg) {
                case WM_COMMAND:
                    if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) DestroyWindow(h);
                    return TRUE;
                case msgBoxText: self->showText(h, false); return TRUE;
                case WM_DESTROY: {
                    std::lock_guard lk(self->mu_);
                    self->done_ = true;
                    self->hwnd_ = nullptr;
                    return TRUE;
                }
                case WM_NCDESTROY: {
                    SetWindowLongPtrW(h, DWLP_USER, 0);
                    // The last reference may be this one: nothing of the box is used after it.
                    std::shared_ptr<winBox> keep = std::move(self->self_);
                    return TRUE;
                }
                default: return FALSE;
            }
        } catch (const std::exception& e) {
            logf("bandeja: %s", e.what());
        } catch (...) {
            logLine("bandeja: error inesperado");
        }
        return FALSE;
    }

    void attach(HWND h) {
        self_ = shared_from_this();
        NONCLIENTMETRICSW m{};
        m.cbSize = sizeof m;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0))
            font_.reset(CreateFontIndirectW(&m.lfMessageFont));
        if (font_)
            for (int id : {boxTextId, IDOK})
                SendDlgItemMessageW(h, id, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        SendDlgItemMessageW(h, boxIconId, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_INFORMATION)),
                            0);
        bool closing = false;
        {
            std::lock_guard lk(mu_);
            hwnd_ = h;
            closing = closing_;
        }
        showText(h, true);
        if (closing) PostMessageW(h, WM_COMMAND, IDOK, 0);
    }

    // Sets the stored text and fits the box around it, as MessageBoxW lays its box out: the
    // icon at the top left, the text beside it, the button under both at the right.
    void showText(HWND h, bool centre) {
        std::wstring text;
        {
            std::lock_guard lk(mu_);
            text = text_;
        }
        SetDlgItemTextW(h, boxTextId, text.c_str());
        HDC dc = GetDC(h);
        if (!dc) return;
        const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
        auto px = [dpi](int at96) { return MulDiv(at96, dpi, 96); };
        HGDIOBJ old = font_ ? SelectObject(dc, font_.get()) : nullptr;
        RECT work{0, 0, 1024, 768};
        (void)SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        RECT tr{0, 0, std::min<LONG>(px(420), (work.right - work.left) * 3 / 4), 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr,
                  DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL);
        if (old) SelectObject(dc, old);
        ReleaseDC(h, dc);

        const int margin = px(12), icon = GetSystemMetrics(SM_CXICON), bw = px(88), bh = px(26);
        const int tx = margin + icon + margin, tw = tr.right - tr.left, th = tr.bottom - tr.top;
        const int by = margin + std::max(icon, th) + margin;
        const int cw = std::max(tx + tw + margin, bw + 2 * margin), ch = by + bh + margin;
        MoveWindow(GetDlgItem(h, boxIconId), margin, margin, icon, icon, FALSE);
        MoveWindow(GetDlgItem(h, boxTextId), tx, margin + std::max(0, (icon - th) / 2), tw, th, FALSE);
        MoveWindow(GetDlgItem(h, IDOK), cw - margin - bw, by, bw, bh, FALSE);
        RECT wr{0, 0, cw, ch};
        AdjustWindowRectEx(&wr, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE)));
        const int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        int x = 0, y = 0;
        if (centre) {
            x = work.left + (work.right - work.left - ww) / 2;
            y = work.top + (work.bottom - work.top - wh) / 2;
        } else {
            flags |= SWP_NOMOVE;
        }
        SetWindowPos(h, nullptr, x, y, ww, wh, flags);
        InvalidateRect(h, nullptr, TRUE);
    }

    const std::wstring caption_;
    // The box's thread only.
    std::shared_ptr<winBox> self_;  // the box lives while its window does
    uniqueOwner<HFONT, DeleteObject> font_;

    std::mutex mu_;  // guards the fields below
    std::wstring text_;
    HWND hwnd_ = nullptr;
    bool closing_ = false, done_ = false;
};

class shell final : public desktopShell {
public:
    void openURL(const std::string& target) override {
        // A NUL would cut the target short: such a target is not opened at all.
        if (target.find('\0') != std::string::npos) return;
        // On the tray's loop thread when it runs (where the menu's clicks already are): the
        // shell's windows and its X11 state then live on that one thread, not on the agent's
        // task or the window link's reader, each of which would keep an allocator arena of
        // its own for the life of the process. Otherwise on the caller's thread.
        auto open = [w = widen(target)] {
            // ShellExecuteW may hand the target to shell extensions that need COM on the calling
            // thread. A thread already in another apartment keeps it.
            const comApartment com;
            (void)ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        };
        if (!runOnTrayLoop(open)) open();
    }
    std::shared_ptr<infoBox> openBox(const std::string& caption, const std::string& text) override {
        auto box = std::make_shared<winBox>(widen(caption), widen(text));
        if (runOnTrayLoop([box] { (void)box->create(); })) return box;
        startDetached([box] {
            try {
                if (!box->create()) return;
                MSG m;
                while (box->alive() && GetMessageW(&m, nullptr, 0, 0) > 0) {
                    HWND top = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
                    if (top && IsDialogMessageW(top, &m)) continue;
                    TranslateMessage(&m);
                    DispatchMessageW(&m);
                }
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
