#include "app/stdtext_windows.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {

DWORD writeStdText(DWORD which, std::string_view utf8) {
    HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    if (utf8.empty()) return 0;
    // GetConsoleMode succeeds only on a console handle; a redirected stream is a file or pipe.
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) return writeAllConsole(h, widen(utf8));
    return writeAll(h, utf8);
}

void useConsoleAwareLogStderr() {
    // Best effort, as every log write.
    setLogStderrSink([](std::string_view line) { (void)writeStdText(STD_ERROR_HANDLE, line); });
}

}  // namespace vt
