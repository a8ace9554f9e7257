#pragma once
// The desktop's own settings, kept in the state folder as a small JSON file, and the store that
// reads and writes them. Portable; no Win32.
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vt {

struct desktopPrefs {
    bool Notify = true;             // the "Avisos" switch
    bool CloseHintShown = false;    // the hint of the first window close was shown
    bool QuitAsked = false;         // the first "Salir" asked what quitting means
    std::string Language = "auto";  // the player's language choice (validLanguageChoice)
};

// Compact JSON: {"notify":…,"closeHintShown":…,"quitAsked":…}, and "language" last unless it
// is "auto" (absent means "auto").
[[nodiscard]] std::string prefsJSON(const desktopPrefs& p);
// A JSON object; a missing member keeps its default, an unknown one is ignored; anything else
// (not JSON, not an object, a member of the wrong type) is an error. A "language" that names no
// choice of this version reads as "auto", the other settings kept.
[[nodiscard]] result<desktopPrefs> parsePrefs(std::string_view text);

// The settings as the desktop reads and changes them. Any task.
class prefsStore {
public:
    virtual ~prefsStore() = default;
    [[nodiscard]] virtual desktopPrefs get() = 0;
    // Applies `change` to the current settings and keeps the result; on an error the settings
    // in use still change (for this run), only the file did not.
    [[nodiscard]] virtual error update(const std::function<void(desktopPrefs&)>& change) = 0;
};

}  // namespace vt
