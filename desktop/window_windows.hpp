#pragma once
// The window host's free functions that the main process uses before any window exists.

namespace vt {

// Per-monitor (v2) DPI awareness where the system offers it; the manifest already asks for
// it, this covers starts that bypass the manifest. The result is ignored.
void enableDPIAwareness();

}  // namespace vt
