#pragma once
// The Win32 tray facility. The header is portable.
#include <functional>
#include <memory>

#include "desktop/tray/tray.hpp"

namespace vt {

// One per process: its window lives on the thread that calls `run`. `wake`, when given, is a
// kernel event (a HANDLE) that the loop waits on beside its messages: each time it is signalled
// `onWake` runs on the loop's thread (so that a request from another process needs no thread
// of its own). The facility does not own the handle.
// `onLoopStart`, when given, runs once on the loop's thread when the loop starts (what must
// live on that thread, such as a WinEvent hook).
[[nodiscard]] std::unique_ptr<trayFacility> newWinTray(void* wake = nullptr, std::function<void()> onWake = {},
                                                       std::function<void()> onLoopStart = {});

// Runs `f` on the thread of the tray's loop: at once when called there, else queued, also
// between the tray's creation (newWinTray) and the start of its loop; jobs still queued when
// the loop ends, or when it never starts, are dropped. False when there is no tray or its loop
// has ended. Any thread.
bool runOnTrayLoop(std::function<void()> f);
// On the loop's thread only: `onSignalled` runs there each time the kernel object `handle` is
// signalled (a process that ends: once, then every loop round until unwatched); an empty one
// stops watching it. False when not called on a running loop's thread. The caller owns the handle.
bool watchOnTrayLoop(void* handle, std::function<void()> onSignalled);

}  // namespace vt
