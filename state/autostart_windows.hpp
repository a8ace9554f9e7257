#pragma once
// Start with Windows: the value "VeltranoAC" under the current user's
// Software\Microsoft\Windows\CurrentVersion\Run key, REG_SZ "\"<full exe path>\" --background".
// Both touch only the registry; any task.
#include <string>

#include "base/error.hpp"

namespace vt {

// True when the value exists and is of a string type; its data is not compared with this
// executable's path.
[[nodiscard]] bool autostartEnabled();
// Writes (replacing a value of any type) or deletes the value; a missing value is no error
// when deleting.
[[nodiscard]] error setAutostart(bool on);
// The value's data for the executable at `exePath`.
[[nodiscard]] std::wstring autostartCommand(const std::wstring& exePath);

// Deletes the value when it starts the program file `exePath` (its data begins with that path
// in quotes, compared ignoring case); true when it was deleted.
bool forgetAutostart(const std::wstring& exePath);

}  // namespace vt
