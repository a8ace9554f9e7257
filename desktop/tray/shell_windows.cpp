#include "desktop/tray/shell_windows.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "app/notices.hpp"
#include "app/statedir.hpp"
#include "app/store_windows.hpp"
#include "base/text.hpp"

namespace vt {
namespace {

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
    void messageBox(const std::string& caption, const std::string& text) override {
        (void)MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(),
                          MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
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
