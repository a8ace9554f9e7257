#pragma once
// The installed copy: where the installer puts the program for this user, and whether the
// running program file is that copy (only the installed copy updates itself).
#include <string>

namespace vt {

// True when the running program file is the one the installer puts in place for this user
// (<local application data>\Programs\Veltrano AC\VeltranoAC.exe, the shell's folder
// whatever LOCALAPPDATA says), compared as files, not as spellings of a path.
[[nodiscard]] bool runningInstalledCopy();

// True when `a` and `b` are the same path, ignoring case (ordinal comparison, as the file
// system compares names).
[[nodiscard]] bool samePath(const std::wstring& a, const std::wstring& b);

}  // namespace vt
