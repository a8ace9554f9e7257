#pragma once
// The restart note: what a client that closed for the installer was started with and how it
// left its window, so that the new version comes back the same way. It is the file
// "reinicio.json" in the state folder, good for restartNoteLife: an uninstall leaves its note
// behind (Windows Installer tells the old package's removal that it is part of an upgrade, Wine
// does not), and only a reinstall right after it would take it up. The codec is portable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vt {

// The desktop client's window when it closed for the installer.
enum class noteWindow {
    closed,  // closed (or a console client, or a note without the member)
    behind,  // open, not the foreground window (or minimised)
    front,   // open and the foreground window
};

// How the running client was started and how it left its window; what its restart note keeps.
struct restartNote {
    std::string webBase;   // its --api value
    bool console = false;  // console mode (--no-tray) rather than desktop mode
    std::int64_t at = 0;   // when it was written, seconds since 1970 (UTC)
    noteWindow window = noteWindow::closed;
};

inline constexpr std::int64_t restartNoteLife = 600;

// True when a note written at `n.at` is still good at `now` (a clock a minute behind is fine).
[[nodiscard]] bool restartNoteFresh(const restartNote& n, std::int64_t now);

// The restart note in the state folder: JSON {"api":..,"console":..,"at":..,"window":..}, the
// window "closed", "behind" or "front"; a note without "window" (an older client's) is closed.
[[nodiscard]] std::string encodeRestartNote(const restartNote& n);
[[nodiscard]] result<restartNote> decodeRestartNote(std::string_view text);

// The note's file in the state folder.
[[nodiscard]] result<std::string> restartNotePath();
// Writes the note (replacing one that is there).
[[nodiscard]] error writeRestartNote(const restartNote& n);
// Reads and deletes the note; none when there is none, or (logged) when it is not valid or no
// longer fresh.
[[nodiscard]] std::optional<restartNote> takeRestartNote();

}  // namespace vt
