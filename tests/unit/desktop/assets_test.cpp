// The pictures built into the program and the executable's icon file have the sizes and
// pixel formats the tray, the window and the page rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "desktop/ui_tree.hpp"

namespace vt {
namespace {

// The top byte is widened before the shift because a byte of 0x80 or more, shifted left by 24 as
// an int, would run into the sign bit. The bytes 00 00 01 00 give 256.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
}

struct pngInfo {
    std::uint32_t w = 0, h = 0;
    int depth = 0, colour = 0;
};
bool readPng(const std::uint8_t* p, std::size_t n, pngInfo& out) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 33 bytes are the signature (8) and a whole IHDR chunk: length 4, type 4, data 13, CRC 4. The
    // size is tested first, so neither the compares nor the reads up to p[25] leave the buffer.
    if (n < 33 || std::memcmp(p, sig, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
    out = {be32(p + 16), be32(p + 20), p[24], p[25]};
    return true;
}

// Width and height from the first start-of-frame marker.
bool readJpeg(std::span<const std::uint8_t> b, std::uint32_t& w, std::uint32_t& h) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    std::size_t i = 2;
    // The frame header is read up to b[i + 8], so the bound keeps a truncated picture from being
    // read past its end; it falls out of the loop and returns false.
    while (i + 9 < b.size()) {
        if (b[i] != 0xFF) return false;
        std::uint8_t m = b[i + 1];
        std::size_t len = std::size_t(b[i + 2]) << 8 | b[i + 3];
        // C4 and C8 lie inside this range but are not frame headers (C4 holds Huffman tables),
        // hence the gaps. In a frame header the height comes before the width, after one precision
        // byte.
        if ((m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB)) {
            h = std::uint32_t(b[i + 5]) << 8 | b[i + 6];
            w = std::uint32_t(b[i + 7]) << 8 | b[i + 8];
            return true;
        }
        // The stored length counts its own two bytes but not the marker's. A segment at 2 with
        // length 16 puts the next marker at 20.
        i += 2 + len;
    }
    return false;
}

TEST(assets, picturesHaveTheirSizes) {
    struct row {
        const char* path;
        std::uint32_t w, h;
    };
    for (const row& r :
         {row{"ui/img/vt.png", 256, 256}, row{"ui/img/privacidad.png", 600, 600}, row{"ui/img/vincular.png", 600, 600},
          row{"ui/img/protegido.png", 600, 600}, row{"ui/img/sin-conexion.png", 600, 600}}) {
        const auto* f = uiEmbedded.file(r.path);
        ASSERT_NE(f, nullptr) << r.path;
        pngInfo p;
        ASSERT_TRUE(readPng(f->bytes.data(), f->bytes.size(), p)) << r.path;
        EXPECT_EQ(p.w, r.w) << r.path;
        EXPECT_EQ(p.h, r.h) << r.path;
        EXPECT_EQ(p.colour, 6) << r.path << ": RGBA";
        EXPECT_EQ(p.depth, 8) << r.path;
    }
    for (const row& r : {row{"ui/img/fondo-inicio.jpg", 1440, 960}, row{"ui/img/chitero-bloqueado.jpg", 1200, 800}}) {
        const auto* f = uiEmbedded.file(r.path);
        ASSERT_NE(f, nullptr) << r.path;
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(readJpeg(f->bytes, w, h)) << r.path;
        EXPECT_EQ(w, r.w) << r.path;
        EXPECT_EQ(h, r.h) << r.path;
    }
    std::size_t total = 0, largest = 0;
    for (const auto& e : uiEmbedded.entries()) {
        total += e.bytes.size();
        largest = std::max(largest, e.bytes.size());
    }
    std::printf("  tree: %zu bytes in all, largest file %zu bytes\n", total, largest);
    // The limit of 655360 bytes is per file; the total is only printed.
    EXPECT_LE(largest, 640u * 1024u);
}

TEST(assets, iconGroupFile) {
    std::FILE* f = std::fopen(VT_APP_ICO, "rb");
    ASSERT_NE(f, nullptr) << VT_APP_ICO;
    std::vector<std::uint8_t> b;
    std::uint8_t buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(le16(&b[0]), 0);
    EXPECT_EQ(le16(&b[2]), 1);  // icon
    const std::size_t count = le16(&b[4]);
    ASSERT_EQ(count, 5u);
    // The header takes 6 bytes and each directory entry 16, so five entries need 86 bytes before
    // one may be read.
    ASSERT_GE(b.size(), 6 + 16 * count);
    std::vector<int> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* d = &b[6 + 16 * i];
        // One byte cannot hold 256, so the format stores that size as 0.
        const int size = d[0] == 0 ? 256 : d[0];
        sizes.push_back(size);
        EXPECT_EQ(d[0], d[1]) << "square";
        EXPECT_EQ(le16(d + 6), 32) << size << " px: 32 bits a pixel";
        const std::uint32_t len = le32(d + 8), off = le32(d + 12);
        ASSERT_LE(std::size_t(off) + len, b.size()) << size;
        const std::uint8_t* img = &b[off];
        pngInfo p;
        // An entry holds either a whole PNG or a bitmap without its file header; the PNG signature
        // decides which checks apply.
        if (readPng(img, len, p)) {
            EXPECT_EQ(p.w, std::uint32_t(size));
            EXPECT_EQ(p.colour, 6) << size << " px PNG entry: RGBA";
        } else {
            EXPECT_EQ(size < 256, true) << "the 256 px entry is PNG";
            EXPECT_EQ(le32(img), 40u) << size << " px: BITMAPINFOHEADER";
            EXPECT_EQ(le32(img + 4), std::uint32_t(size));
            // The bitmap's height covers the colour rows and the mask rows together: the 48 px
            // entry says 96.
            EXPECT_EQ(le32(img + 8), std::uint32_t(size * 2)) << "XOR and AND masks";
            EXPECT_EQ(le16(img + 14), 32);
        }
    }
    // Vector equality fixes the order of the entries too, largest first.
    EXPECT_EQ(sizes, (std::vector<int>{256, 64, 48, 32, 16}));
}

}  // namespace
}  // namespace vt
