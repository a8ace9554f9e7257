#pragma once
// The desktop's settings in a file. The header is portable.
#include <memory>
#include <string>

#include "state/prefs.hpp"

namespace vt {

// The settings in `path` (UTF-8), read at the first use and kept; every change is written
// through a temporary file beside it that then replaces it. A missing file gives the defaults.
// A file that cannot be read as settings gives the defaults too, with one log line, and is kept
// as `path` + ".bad" before the first change replaces it.
[[nodiscard]] std::unique_ptr<prefsStore> newFilePrefs(std::string path);

// The file "settings.json" of the state folder; without a state folder the defaults, kept for
// this run only.
[[nodiscard]] std::unique_ptr<prefsStore> newStatePrefs();

}  // namespace vt
