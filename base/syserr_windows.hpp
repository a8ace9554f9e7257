#pragma once
// Spanish descriptions of Win32 error codes for messages that reach the log or the user:
// "acceso denegado (error 5)". Codes without a text of their own give "error del sistema
// (error N)". Portable code may include this header; it does not pull in windows.h.
#include <span>
#include <string>

#include "base/error.hpp"

namespace vt {

struct systemErrorEntry {
    unsigned long code;
    const char* text;
};

[[nodiscard]] std::string systemErrorText(unsigned long code);

// "<what>: <systemErrorText(code)>" as an error.
[[nodiscard]] error systemError(const char* what, unsigned long code);

// Every code with a text of its own, one entry each.
[[nodiscard]] std::span<const systemErrorEntry> systemErrorTexts() noexcept;

}  // namespace vt
