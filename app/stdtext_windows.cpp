#include "app/stdtext_windows.hpp"

#include "app/console.hpp"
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
    // A log line is already one line without controls; what the service sent inside it (an
    // error text) may still carry characters that reorder or hide what a terminal shows.
    // Best effort, as every log write.
    setLogStderrSink([](std::string_view line) {
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        (void)writeStdText(STD_ERROR_HANDLE, consoleText(line) + "\n");
    });
}

}  // namespace vt
