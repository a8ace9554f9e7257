#pragma once
// Whether the user is inside a full-screen program, for the parts of the desktop that would
// otherwise bring a window or a box up on their own.
#include <windows.h>

#include <shellapi.h>

namespace vt {

// True for the states in which nothing may take the foreground by itself: a full-screen
// program or game that is not Direct3D (QUNS_BUSY), a Direct3D game in exclusive full screen
// (QUNS_RUNNING_D3D_FULL_SCREEN) and presentation mode (QUNS_PRESENTATION_MODE).
[[nodiscard]] bool blocksForeground(QUERY_USER_NOTIFICATION_STATE state) noexcept;

// What SHQueryUserNotificationState says now, through blocksForeground; false when the
// query fails. Any thread.
[[nodiscard]] bool fullScreenProgramRunning() noexcept;

}  // namespace vt
