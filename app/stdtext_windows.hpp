#pragma once
// Text on the standard streams. A console shows UTF-16 (WriteConsoleW); raw UTF-8 bytes
// written to it with WriteFile are read in the console's code page (437 or 850), which turns
// "Iniciando…" into "IniciandoΓÇª". A pipe or a file gets the UTF-8 bytes as they are.
#include <windows.h>

#include <string_view>

namespace vt {

// Writes UTF-8 text to the standard stream `which` (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE),
// unbuffered: through WriteConsoleW when the handle is a console, else byte for byte. Returns
// 0 or the system error code; a stream that is not there (a GUI start) is ERROR_INVALID_HANDLE.
[[nodiscard]] DWORD writeStdText(DWORD which, std::string_view utf8);

// Sends the log's standard error copy through writeStdText, each line through consoleText (the
// log file keeps the line as it is). Call it once, early.
void useConsoleAwareLogStderr();

}  // namespace vt
