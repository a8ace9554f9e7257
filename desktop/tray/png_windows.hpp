#pragma once
// PNG coding through the Windows Imaging Component. The header is portable.
#include "desktop/tray/icon.hpp"

namespace vt {

// The process's WIC codec; stateless, any thread (each call joins COM for its own duration).
[[nodiscard]] pngCodec& wicPNG();

}  // namespace vt
