#include "desktop/notepad_windows.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/text.hpp"

namespace vt {

void openInNotepad(const std::string& path) {
    const std::wstring arg = L"\"" + widen(path) + L"\"";
    // The caller (the window link's reader) has no COM of its own, which ShellExecuteW's shell
    // extensions may need; a thread already in another apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    (void)ShellExecuteW(nullptr, L"open", L"notepad.exe", arg.c_str(), nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace vt
