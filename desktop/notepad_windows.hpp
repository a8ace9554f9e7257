#pragma once
// Showing a text file to the player.
#include <string>

namespace vt {

// Opens the text file at `path` in Notepad. Notepad is on every Windows and shows the bytes as
// they are; a .json file has no program of its own on a fresh system. Silent on failure.
void openInNotepad(const std::string& path);

}  // namespace vt
