/*
 * Asks the shell for its current notification state on each call and reduces it to yes or no,
 * caching nothing.
 */
#include "desktop/fullscreen_windows.hpp"

namespace vt {

bool blocksForeground(QUERY_USER_NOTIFICATION_STATE state) noexcept {
    // Every other state gives false, QUNS_QUIET_TIME and QUNS_APP included.
    return state == QUNS_BUSY || state == QUNS_RUNNING_D3D_FULL_SCREEN || state == QUNS_PRESENTATION_MODE;
}

bool fullScreenProgramRunning() noexcept {
    QUERY_USER_NOTIFICATION_STATE state{};
    if (FAILED(SHQueryUserNotificationState(&state))) return false;
    return blocksForeground(state);
}

}  // namespace vt
