// The tray's state icons as the build made them (resources/make_tray_icons.py, compiled into
// the exe as TRAY0..TRAY3): the ICO wrapper, the dot and rim of each state's colour, and the
// logo's box average around them, read back through WIC.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "desktop/ui_tree.hpp"
#include "rgba.hpp"

namespace vt {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The straight colour the icon holds where the logo shows: the premultiplied average of the
// source's 8x8 block, made straight again as the generator writes it.
rgbaColor logoAt(const rgbaImage& src, int x, int y) {
    std::uint32_t sum[4] = {};
    for (int sy = 8 * y; sy < 8 * y + 8; ++sy)
        for (int sx = 8 * x; sx < 8 * x + 8; ++sx) {
            rgbaColor c = src.at(sx, sy);
            sum[0] += c.r * 0x101u * c.a / 0xffu;
            sum[1] += c.g * 0x101u * c.a / 0xffu;
            sum[2] += c.b * 0x101u * c.a / 0xffu;
            sum[3] += c.a * 0x101u;
        }
    std::uint32_t p[4];
    for (int k = 0; k < 4; ++k) p[k] = sum[k] / 64 >> 8;
    if (p[3] == 0) return {};
    auto straight = [&](std::uint32_t c) {
        return p[3] == 255 ? std::uint8_t(c) : std::uint8_t(c * (0x101u * 0xffffu) / (p[3] * 0x101u) >> 8);
    };
    return {straight(p[0]), straight(p[1]), straight(p[2]), std::uint8_t(p[3])};
}

TEST(TrayIcons, EachStateIsTheLogoWithItsDotInAOneImageICO) {
    const embeddedFile* logo = uiEmbedded.file("ui/img/vt.png");
    ASSERT_NE(logo, nullptr);
    auto src = decodePNG(logo->bytes);
    ASSERT_TRUE(src.has_value());
    ASSERT_EQ(std::pair(src->width, src->height), std::pair(256, 256));

    const rgbaColor rim{11, 12, 14, 255};
    const struct {
        const char* file;
        rgbaColor dot;
    } states[] = {
        {"tray0.ico", {154, 163, 173, 255}},  // starting, #9AA3AD
        {"tray1.ico", {250, 204, 21, 255}},   // pairing, #FACC15
        {"tray2.ico", {34, 197, 94, 255}},    // active, #22C55E
        {"tray3.ico", {239, 68, 68, 255}},    // offline, #EF4444
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.file);
        const std::vector<std::uint8_t> ico = readFile(std::string(VT_TRAY_ICON_DIR) + "\\" + s.file);
        ASSERT_GT(ico.size(), 22u);
        const auto size = static_cast<std::uint32_t>(ico.size() - 22);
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
        EXPECT_EQ(std::vector<std::uint8_t>(ico.begin(), ico.begin() + 22), header);

        auto img = decodePNG(std::span(ico).subspan(22));
        ASSERT_TRUE(img.has_value());
        ASSERT_EQ(std::pair(img->width, img->height), std::pair(32, 32));
        EXPECT_EQ(img->at(24, 24), s.dot);  // centre
        EXPECT_EQ(img->at(28, 27), s.dot);  // d = 12.25 + 6.25
        EXPECT_EQ(img->at(20, 22), s.dot);  // d = 20.25 + 6.25
        EXPECT_EQ(img->at(29, 29), rim);    // d = 40.5
        EXPECT_EQ(img->at(30, 24), rim);    // about 5.5 from the centre
        EXPECT_EQ(img->at(24, 30), rim);
        for (auto [x, y] : {std::pair(16, 16), std::pair(5, 20), std::pair(0, 0), std::pair(31, 31), std::pair(15, 24),
                            std::pair(10, 8)})
            EXPECT_EQ(img->at(x, y), logoAt(*src, x, y)) << x << "," << y;
        // The logo shows through outside the dot.
        EXPECT_GT(img->at(16, 16).a, 0);
    }
}

}  // namespace
}  // namespace vt
