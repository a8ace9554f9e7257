#pragma once
// Where the main window opens and how small it may get, as rules on plain rectangles, so that
// they hold for any set of monitors, DPIs and work areas. All coordinates are physical pixels
// of the virtual screen (the window process is per-monitor DPI aware); a rectangle's right and
// bottom edges are exclusive, as in Win32's RECT.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vt {

struct pixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] constexpr int width() const noexcept { return right - left; }
    [[nodiscard]] constexpr int height() const noexcept { return bottom - top; }
    friend constexpr bool operator==(const pixelRect&, const pixelRect&) = default;
};

struct pixelSize {
    int cx = 0, cy = 0;
    friend constexpr bool operator==(const pixelSize&, const pixelSize&) = default;
};

// One monitor as the rules see it: its work area (the monitor less the taskbar and other
// desktop toolbars) and its effective DPI.
struct monitorArea {
    pixelRect work;
    unsigned dpi = 96;
};

// The window's outer size and its smallest outer size, in device-independent pixels.
inline constexpr pixelSize windowSizeDIP{1040, 680};
inline constexpr pixelSize minTrackSizeDIP{900, 600};

// `dip` at `dpi` (a DPI of 0 counts as 96), each quotient truncated.
[[nodiscard]] pixelSize scaleDIP(pixelSize dip, unsigned dpi) noexcept;

// The window's opening rectangle on monitor `m`: 1040 x 680 DIP at its DPI, held to its work
// area in each direction, centred in the work area.
[[nodiscard]] pixelRect defaultWindowRect(const monitorArea& m) noexcept;

// The smallest outer size the user can drag the window to: 900 x 600 DIP at `dpi`, held to
// the size of `work` (the work area of the monitor the window is on) in each direction.
[[nodiscard]] pixelSize minTrackSize(unsigned dpi, const pixelRect& work) noexcept;

// What the window remembers between openings.
struct savedPlacement {
    pixelRect normal;        // the outer rectangle when neither maximised nor minimised
    bool maximized = false;  // it was maximised (or minimised from maximised) when saved
    unsigned dpi = 96;       // the window's DPI when saved
    friend bool operator==(const savedPlacement&, const savedPlacement&) = default;
};

struct openPlacement {
    pixelRect rect;          // the outer rectangle to create the window with
    bool maximized = false;  // show it maximised (over `rect`'s monitor)
    bool restored = false;   // taken from the saved placement, not the default
};

// Where the window opens. A saved rectangle that meets some monitor's work area is restored
// into the work area it meets most: its size scaled when that monitor's DPI differs from the
// saved one, then held between the minimum tracking size and the work area, then moved just
// enough to lie wholly inside. A saved rectangle that meets no work area, or no saved
// placement, gives the default rectangle on `underCursor` (the monitor under the cursor),
// not maximised.
[[nodiscard]] openPlacement choosePlacement(const std::optional<savedPlacement>& saved,
                                            std::span<const monitorArea> monitors, const monitorArea& underCursor);

// The file form of a saved placement: one JSON object
// {"left":L,"top":T,"right":R,"bottom":B,"maximized":false,"dpi":96}.
[[nodiscard]] std::string placementText(const savedPlacement& p);
// The inverse; an error (with a Spanish message) for anything but such an object with a
// non-empty rectangle inside +-1,000,000 pixels and a DPI from 48 to 960.
[[nodiscard]] result<savedPlacement> parsePlacement(std::string_view text);

}  // namespace vt
