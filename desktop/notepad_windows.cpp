#include "desktop/notepad_windows.hpp"

#include <windows.h>
#include <shellapi.h>

#include "base/com_windows.hpp"
#include "base/text.hpp"

namespace vt {

void openInNotepad(const std::string& path) {
    const std::wstring arg = L"\"" + widen(path) + L"\"";
    // The caller (the window link's reader) has no COM of its own, which ShellExecuteW's shell
    // extensions may need; a thread already in another apartment keeps it.
    const comApartment com;
    (void)ShellExecuteW(nullptr, L"open", L"notepad.exe", arg.c_str(), nullptr, SW_SHOWNORMAL);
}

}  // namespace vt
