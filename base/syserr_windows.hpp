#pragma once
// Spanish descriptions of Win32 error codes for messages that reach the log or the user:
// "acceso denegado (error 5)". Codes without a text of their own give "error del sistema
// (error N)". Portable code may include this header; it does not pull in windows.h.
#include <string>

namespace vt {

[[nodiscard]] std::string systemErrorText(unsigned long code);

}  // namespace vt
