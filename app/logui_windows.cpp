#include <windows.h>

#include <string>

#include "app/logui.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {

void logUI::setStatus(const status& s) { logf("estado: %s", s.String().c_str()); }

void logUI::showPairCode(const std::string& code, const std::string& link) {
    std::string text = strf("Código de vinculación: %s\nConfirmalo en %s\n", code.c_str(), link.c_str());
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return;
    // A console needs UTF-16 to show the accents; a pipe or file gets the UTF-8 bytes as they
    // are, unbuffered and without the C runtime's "\r\n" translation.
    DWORD mode = 0;
    // Best effort: a closed or full output loses the text, the code stays in the status.
    if (GetConsoleMode(out, &mode))
        (void)writeAllConsole(out, widen(text));
    else
        (void)writeAll(out, text);
}

}  // namespace vt
