#pragma once
// The tray's state icons: the program logo at 32x32 with a coloured status dot in the lower
// right quarter, each wrapped as a one-image ICO file around a PNG. Portable; PNG coding is
// reached through `pngCodec`.
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace vt {

struct rgbaColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const rgbaColor&, const rgbaColor&) = default;
};

// 8-bit RGBA pixels, row-major, 4 bytes per pixel. Whether the colour channels are
// premultiplied by alpha is said where an image is handed over.
struct rgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pix;

    rgbaImage() = default;
    rgbaImage(int w, int h) : width(w), height(h), pix(static_cast<std::size_t>(w) * h * 4, 0) {}
    [[nodiscard]] rgbaColor at(int x, int y) const;
    void set(int x, int y, rgbaColor c);
};

// PNG decoding and encoding of straight (not premultiplied) RGBA images. Any thread may call;
// implementations hold no state across calls.
class pngCodec {
public:
    virtual ~pngCodec() = default;
    [[nodiscard]] virtual result<rgbaImage> decode(std::span<const std::uint8_t> png) = 0;
    // The encoder's default settings.
    [[nodiscard]] virtual result<std::vector<std::uint8_t>> encode(const rgbaImage& straight) = 0;
};

// Colours of the status dot (opaque).
inline constexpr rgbaColor colorStarting{154, 163, 173, 255};
inline constexpr rgbaColor colorPairing{250, 204, 21, 255};
inline constexpr rgbaColor colorActive{34, 197, 94, 255};
inline constexpr rgbaColor colorOffline{239, 68, 68, 255};
inline constexpr rgbaColor colorRim{11, 12, 14, 255};

// The logo from the PNG bytes `png`, box-averaged to 32x32 over alpha-premultiplied 16-bit
// channels; the result is premultiplied. Undecodable bytes give the transparent image.
[[nodiscard]] rgbaImage loadTrayLogo(pngCodec& codec, std::span<const std::uint8_t> png);
// The same for the embedded "ui/img/vt.png"; transparent when it is missing.
[[nodiscard]] rgbaImage loadTrayLogo(pngCodec& codec);

// The ICO file for `logo` (32x32, premultiplied) with a dot of `color`: 22 bytes of header
// followed by the PNG. Fails only when the encoder does.
[[nodiscard]] result<std::vector<std::uint8_t>> makeICO(pngCodec& codec, const rgbaImage& logo, rgbaColor color);

}  // namespace vt
