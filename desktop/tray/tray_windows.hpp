#pragma once
// The Win32 tray facility. The header is portable.
#include <memory>

#include "desktop/tray/tray.hpp"

namespace vt {

// One per process: its window lives on the thread that calls `run`.
[[nodiscard]] std::unique_ptr<trayFacility> newWinTray();

}  // namespace vt
