#pragma once
// The state folder: %LOCALAPPDATA%\VeltranoAC. It holds the log, the token file, the licence
// notices and the window process's web view data.
#include <string>

#include "base/error.hpp"

namespace vt {

// The folder (UTF-8, backslash-separated), created with any missing parents; an existing
// folder is fine. Fails with "sin LOCALAPPDATA" when the variable is unset or empty, or with the
// creation error. The folder gets no security descriptor of its own: it inherits the ACL of
// the user's profile, which already limits it to the user, SYSTEM and administrators.
// Any thread may call it.
[[nodiscard]] result<std::string> stateDir();

// Creates `path` (UTF-8) and its missing parents. Exposed for tests.
[[nodiscard]] error makeDirs(const std::string& path);

}  // namespace vt
