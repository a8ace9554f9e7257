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
[[nodiscard]] std::unique_ptr<trayFacility> newWinTray(void* wake = nullptr, std::function<void()> onWake = {});

}  // namespace vt
