#pragma once
// The Windows implementations of the desktop's shell and local state. The header is portable.
#include "desktop/tray/tray.hpp"

namespace vt {

// ShellExecuteW and MessageBoxW; stateless, any thread.
[[nodiscard]] desktopShell& winShell();
// The registry's start-with-Windows value, the state folder and the notices file.
[[nodiscard]] localState& winLocalState();

}  // namespace vt
