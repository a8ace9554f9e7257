#pragma once
// Desktop mode's eye on the game. The header is portable.
#include <functional>

namespace vt {

// Watches, on the tray's loop thread and with no thread or timer of its own, for a process of
// the game (an image named cs2.exe, as the platform's game() takes it) that shows a top-level
// window, and for its end: out-of-context WinEvent hooks for windows created and shown, and the
// game's process handle waited on by the loop. `onChange(true)` when one is seen (at once when it
// already runs), `onChange(false)` when it ended and no other one shows a window. Call once,
// on the loop's thread (newWinTray's onLoopStart); false when the hook could not be set.
bool startGameWatch(std::function<void(bool running)> onChange);

}  // namespace vt
