#pragma once
// Writing a whole buffer to a file, pipe or console handle. WriteFile and WriteConsoleW may
// write less than they were given (a pipe with a small buffer, a console, more than 4 GiB):
// every write of the product goes through these loops.
#include <windows.h>

#include <string_view>

namespace vt {

// Writes every byte of `data` to `h`. Returns 0 when all of it was written, otherwise the
// system error code of the failing call (ERROR_WRITE_FAULT when the handle accepted nothing).
[[nodiscard]] DWORD writeAll(HANDLE h, std::string_view data);

// The same for UTF-16 text to a console screen buffer (WriteConsoleW).
[[nodiscard]] DWORD writeAllConsole(HANDLE h, std::wstring_view text);

}  // namespace vt
