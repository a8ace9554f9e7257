#pragma once
// RGBA images and PNG decoding for the tests that read the tray's icons.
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
};

// A PNG as straight (not premultiplied) RGBA, through the Windows Imaging Component: a decoder
// of its own, not the generator's. Any thread.
[[nodiscard]] result<rgbaImage> decodePNG(std::span<const std::uint8_t> png);

}  // namespace vt
