// The state icons: the ICO wrapper, the dot and rim, and the logo's box average; PNG coding
// is the real one (WIC under Wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "desktop/tray/icon.hpp"
#include "desktop/tray/png_windows.hpp"
#include "desktop/ui_tree.hpp"

namespace vt {
namespace {

// A failed encode is recorded without stopping, and the calling test goes on with an empty vector.
std::vector<std::uint8_t> encodeOrDie(const rgbaImage& img) {
    auto png = wicPNG().encode(img);
    EXPECT_TRUE(png.has_value()) << (png ? "" : png.error().message());
    return png ? *png : std::vector<std::uint8_t>{};
}

rgbaImage filled(int w, int h, rgbaColor c) {
    rgbaImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, c);
    return img;
}

TEST(Icon, ICOHeaderAroundThePNG) {
    const rgbaColor logoColor{10, 20, 30, 255};
    for (rgbaColor dot : {colorStarting, colorPairing, colorActive, colorOffline}) {
        auto ico = makeICO(wicPNG(), filled(32, 32, logoColor), dot);
        ASSERT_TRUE(ico.has_value());
        // The 22 bytes are the 6-byte ICO directory and one 16-byte entry. A shorter result must
        // stop the test here, or the unsigned subtraction below would wrap and `begin() + 22`
        // would run past the end.
        ASSERT_GT(ico->size(), 22u);
        const std::uint32_t size = static_cast<std::uint32_t>(ico->size() - 22);
        // Multi-byte fields are little-endian: type 1 (icon), one image, 32 by 32, one plane, 32
        // bits a pixel, the PNG's length, its offset. A length of 0x0312 is written 0x12, 0x03, 0,
        // 0.
        const std::vector<std::uint8_t> header = {0,
                                                  0,
                                                  1,
                                                  0,
                                                  1,
                                                  0,
                                                  32,
                                                  32,
                                                  0,
                                                  0,
                                                  1,
                                                  0,
                                                  32,
                                                  0,
                                                  std::uint8_t(size),
                                                  std::uint8_t(size >> 8),
                                                  std::uint8_t(size >> 16),
                                                  std::uint8_t(size >> 24),
                                                  22,
                                                  0,
                                                  0,
                                                  0};
        EXPECT_EQ(std::vector<std::uint8_t>(ico->begin(), ico->begin() + 22), header);

        auto img = wicPNG().decode(std::span(*ico).subspan(22));
        ASSERT_TRUE(img.has_value());
        ASSERT_EQ(std::pair(img->width, img->height), std::pair(32, 32));
        // Distances run from (24.5, 24.5) in pixel indices and `d` is squared: (28, 27) gives 3.5²
        // + 2.5² = 18.5, still dot; (30, 24) gives 30.5, already rim; (31, 31) gives 84.5, past
        // the rim.
        EXPECT_EQ(img->at(24, 24), dot);       // centre
        EXPECT_EQ(img->at(28, 27), dot);       // d = 12.25 + 6.25
        EXPECT_EQ(img->at(29, 29), colorRim);  // d = 40.5
        EXPECT_EQ(img->at(30, 24), colorRim);  // about 5.5 from the centre
        EXPECT_EQ(img->at(24, 30), colorRim);
        EXPECT_EQ(img->at(31, 31), logoColor);  // outside the rim
        EXPECT_EQ(img->at(15, 24), logoColor);  // left of the quarter
    }
}

TEST(Icon, TransparentLogoGivesTheDotAlone) {
    // A new image starts fully transparent, so whatever shows comes from the dot. The last corner
    // stays clear because the rim is round.
    auto ico = makeICO(wicPNG(), rgbaImage(32, 32), colorActive);
    ASSERT_TRUE(ico.has_value());
    auto img = wicPNG().decode(std::span(*ico).subspan(22));
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->at(24, 24), colorActive);
    EXPECT_EQ(img->at(0, 0).a, 0);
    EXPECT_EQ(img->at(31, 31).a, 0);
}

// Source pixel (sx, sy) must land on output (2sx + 1, 2sy + 1) alone, with no stretching or
// smoothing into its neighbours.
TEST(Icon, SmallSourceLeavesEvenRowsAndColumnsEmpty) {
    rgbaImage src(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) src.set(x, y, {std::uint8_t(x * 16), std::uint8_t(y * 16), 77, 255});
    // Lands on (7, 11). With alpha 128 the red becomes 200 * 128 / 255 = 100, the green 50 and the
    // blue 25, all rounded down.
    src.set(3, 5, {200, 100, 50, 128});  // half transparent: stored premultiplied
    rgbaImage logo = loadTrayLogo(wicPNG(), encodeOrDie(src));
    ASSERT_EQ(std::pair(logo.width, logo.height), std::pair(32, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            rgbaColor got = logo.at(x, y);
            if (x % 2 == 0 || y % 2 == 0) {
                EXPECT_EQ(got, (rgbaColor{})) << x << "," << y;
            } else if (x == 7 && y == 11) {
                EXPECT_EQ(got, (rgbaColor{100, 50, 25, 128}));
            } else {
                EXPECT_EQ(got, (rgbaColor{std::uint8_t(x / 2 * 16), std::uint8_t(y / 2 * 16), 77, 255}))
                    << x << "," << y;
            }
        }
}

TEST(Icon, LargeSourceAveragesBlocksOverPremultipliedChannels) {
    // Every 8x8 block is half opaque white, half fully transparent.
    rgbaImage src(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            src.set(x, y, (x + y) % 2 ? rgbaColor{255, 255, 255, 255} : rgbaColor{0, 0, 0, 0});
    // 32 white pixels of 64 average to 65535 * 32 / 64 = 32767 on a 16-bit scale, whose high byte
    // is 127. Colour equals alpha because the result stays premultiplied.
    rgbaImage logo = loadTrayLogo(wicPNG(), encodeOrDie(src));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(logo.at(x, y), (rgbaColor{127, 127, 127, 127})) << x << "," << y;
}

TEST(Icon, TheProgramsLogoAndUndecodableBytes) {
    const embeddedFile* f = uiEmbedded.file("ui/img/vt.png");
    ASSERT_NE(f, nullptr);
    auto src = wicPNG().decode(f->bytes);
    ASSERT_TRUE(src.has_value());
    EXPECT_EQ(std::pair(src->width, src->height), std::pair(256, 256));
    rgbaImage logo = loadTrayLogo(wicPNG());
    // Output pixel (x, y) is the premultiplied average of source block (8x..8x+7, 8y..8y+7).
    for (auto [x, y] : {std::pair(16, 16), std::pair(5, 20), std::pair(0, 0)}) {
        std::uint32_t sum[4] = {};
        for (int sy = 8 * y; sy < 8 * y + 8; ++sy)
            for (int sx = 8 * x; sx < 8 * x + 8; ++sx) {
                rgbaColor c = src->at(sx, sy);
                // Each channel is widened to 16 bits (255 * 0x101 = 65535) and scaled by alpha
                // before it is added. The rounding down happens per pixel, so averaging first
                // could change the result. 64 pixels sum to at most 4194240, well inside 32 bits.
                sum[0] += c.r * 0x101u * c.a / 0xffu;
                sum[1] += c.g * 0x101u * c.a / 0xffu;
                sum[2] += c.b * 0x101u * c.a / 0xffu;
                sum[3] += c.a * 0x101u;
            }
        // Division binds tighter than the shift: the average comes first, then its high byte.
        EXPECT_EQ(logo.at(x, y), (rgbaColor{std::uint8_t(sum[0] / 64 >> 8), std::uint8_t(sum[1] / 64 >> 8),
                                            std::uint8_t(sum[2] / 64 >> 8), std::uint8_t(sum[3] / 64 >> 8)}));
    }
    EXPECT_GT(logo.at(16, 16).a, 0);

    // The bytes begin like a PNG signature and then break off. The loader answers with a blank
    // 32x32 image, while the decoder itself reports the failure.
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    rgbaImage none = loadTrayLogo(wicPNG(), junk);
    EXPECT_EQ(none.pix, rgbaImage(32, 32).pix);
    EXPECT_FALSE(wicPNG().decode(junk).has_value());
}

}  // namespace
}  // namespace vt
