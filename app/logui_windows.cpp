#include <windows.h>

#include <string>

#include "app/logui.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace vt {

void logUI::setStatus(const status& s) { logf("estado: %s", s.String().c_str()); }

void logUI::showPairCode(const std::string& code, const std::string& link) {
    std::string text = strf("Código de vinculación: %s\nConfirmalo en %s\n", code.c_str(), link.c_str());
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return;
    // A console needs UTF-16 to show the accents; a pipe or file gets the UTF-8 bytes as they
    // are, unbuffered and without the C runtime's "\r\n" translation.
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        std::wstring w = widen(text);
        DWORD n = 0;
        (void)WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &n, nullptr);
        return;
    }
    const char* p = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD n = 0;
        if (!WriteFile(out, p, left, &n, nullptr) || n == 0) return;
        p += n;
        left -= n;
    }
}

}  // namespace vt
