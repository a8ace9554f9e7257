/*
 * Builds a tray icon in two steps: loadTrayLogo shrinks the logo to 32x32, then makeICO paints the
 * status dot on a copy, encodes it as PNG and puts an ICO header in front. One loaded logo serves
 * for several colours, because makeICO leaves it unchanged. Pixels stay premultiplied between the
 * steps and are made straight just before encoding, which is the form pngCodec takes.
 */
#include "desktop/tray/icon.hpp"

#include "desktop/ui_tree.hpp"

namespace vt {

rgbaColor rgbaImage::at(int x, int y) const {
    const std::uint8_t* p = &pix[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void rgbaImage::set(int x, int y, rgbaColor c) {
    std::uint8_t* p = &pix[(static_cast<std::size_t>(y) * width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

namespace {

constexpr int logoSize = 32;

// A straight 8-bit channel as a premultiplied 16-bit one (0..65535).
std::uint32_t premul16(std::uint8_t c, std::uint8_t a) { return (std::uint32_t(c) * 0x101u) * a / 0xffu; }

// Premultiplied to straight, rounding as the usual PNG writers do.
rgbaImage unpremultiply(const rgbaImage& src) {
    rgbaImage out = src;
    for (std::size_t i = 0; i + 3 < out.pix.size(); i += 4) {
        std::uint32_t a = out.pix[i + 3];
        if (a == 0) {
            out.pix[i] = out.pix[i + 1] = out.pix[i + 2] = 0;
        } else if (a != 0xff) {
            // Example: 64 at alpha 128 gives 64 * m / 32896 = 32767, and the shift makes that 127.
            // Even 255 * m fits in 32 bits. A channel must not exceed its alpha, or the result
            // would wrap past 255.
            constexpr std::uint32_t m = 0x101u * 0xffffu;
            std::uint32_t a1 = a * 0x101u;
            for (int k = 0; k < 3; ++k) out.pix[i + k] = static_cast<std::uint8_t>((out.pix[i + k] * m / a1) >> 8);
        }
    }
    return out;
}

void putLE16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putLE32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

rgbaImage loadTrayLogo(pngCodec& codec, std::span<const std::uint8_t> png) {
    rgbaImage out(logoSize, logoSize);
    auto src = codec.decode(png);
    if (!src || src->width <= 0 || src->height <= 0) return out;
    const long W = src->width, H = src->height;
    for (int y = 0; y < logoSize; ++y) {
        // Integer bounds give neighbouring boxes no gap and no overlap: with H = 48, row 0
        // averages source row 0 and row 1 averages rows 1 and 2.
        const long y0 = H * y / logoSize, y1 = H * (y + 1) / logoSize;
        for (int x = 0; x < logoSize; ++x) {
            const long x0 = W * x / logoSize, x1 = W * (x + 1) / logoSize;
            // A 32-bit sum holds 65537 full channels of 65535. An 8192x8192 source needs 65536 per
            // box (256x256), so a larger one could overflow.
            std::uint32_t sr = 0, sg = 0, sb = 0, sa = 0, n = 0;
            for (long sy = y0; sy < y1; ++sy)
                for (long sx = x0; sx < x1; ++sx) {
                    rgbaColor c = src->at(static_cast<int>(sx), static_cast<int>(sy));
                    sr += premul16(c.r, c.a);
                    sg += premul16(c.g, c.a);
                    sb += premul16(c.b, c.a);
                    sa += std::uint32_t(c.a) * 0x101u;
                    ++n;
                }
            // A source under 32 pixels leaves some boxes empty; skipping them avoids a division by
            // zero and leaves those pixels transparent.
            if (n == 0) continue;
            out.set(x, y,
                    {static_cast<std::uint8_t>((sr / n) >> 8), static_cast<std::uint8_t>((sg / n) >> 8),
                     static_cast<std::uint8_t>((sb / n) >> 8), static_cast<std::uint8_t>((sa / n) >> 8)});
        }
    }
    return out;
}

rgbaImage loadTrayLogo(pngCodec& codec) {
    const embeddedFile* f = uiEmbedded.file("ui/img/vt.png");
    if (!f) return rgbaImage(logoSize, logoSize);
    return loadTrayLogo(codec, f->bytes);
}

result<std::vector<std::uint8_t>> makeICO(pngCodec& codec, const rgbaImage& logo, rgbaColor color) {
    rgbaImage img(logoSize, logoSize);
    if (logo.width == logoSize && logo.height == logoSize) img.pix = logo.pix;
    for (int y = 16; y < logoSize; ++y)
        for (int x = 16; x < logoSize; ++x) {
            // Squared distance from (24.5, 24.5): up to radius 5.2 is dot, up to 7 is rim. In row
            // 24, x = 29 gives 20.5 (dot) and x = 30 gives 30.5 (rim). Both colours replace the
            // logo's pixels without blending.
            const double dx = x - 24.5, dy = y - 24.5, d = dx * dx + dy * dy;
            if (d <= 27.04)
                img.set(x, y, color);
            else if (d <= 49)
                img.set(x, y, colorRim);
        }
    auto png = codec.encode(unpremultiply(img));
    if (!png) return fail(png.error());

    std::vector<std::uint8_t> ico;
    ico.reserve(22 + png->size());
    putLE16(ico, 0);  // reserved
    putLE16(ico, 1);  // icon
    putLE16(ico, 1);  // one image
    ico.push_back(logoSize);
    ico.push_back(logoSize);
    ico.push_back(0);  // no palette
    ico.push_back(0);
    putLE16(ico, 1);   // planes
    putLE16(ico, 32);  // bits per pixel
    putLE32(ico, static_cast<std::uint32_t>(png->size()));
    // Offset of the PNG: 6 bytes of file header plus this 16-byte entry.
    putLE32(ico, 22);
    ico.insert(ico.end(), png->begin(), png->end());
    return ico;
}

}  // namespace vt
