// The executable's resources, compiled from resources/app.rc into this test program and read
// back through the system's resource and version APIs.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "base/text.hpp"

namespace vt {
namespace {

// Copies a resource of the running executable. A missing one gives an empty string, so callers
// check the size first. Resource memory belongs to the loaded module and isn't freed.
std::string resourceBytes(const wchar_t* name, const wchar_t* type) {
    HRSRC r = FindResourceW(nullptr, name, type);
    if (!r) return {};
    HGLOBAL g = LoadResource(nullptr, r);
    const char* p = static_cast<const char*>(LockResource(g));
    return p ? std::string(p, SizeofResource(nullptr, r)) : std::string();
}

#pragma pack(push, 2)
struct groupIconDir {
    WORD reserved, type, count;
};
// Two-byte packing makes an entry 14 bytes, as stored in the resource. Default alignment would pad
// it to 16 and shift every entry after the first.
struct groupIconEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(Resources, IconGroupAppHoldsTheFiveSizes) {
    std::string g = resourceBytes(L"APP", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_GE(g.size(), sizeof(groupIconDir));
    auto* dir = reinterpret_cast<const groupIconDir*>(g.data());
    // Checked before the entries are indexed, so count can't lead past the data. Five icons give 6
    // + 5 * 14 = 76 bytes.
    ASSERT_EQ(g.size(), sizeof(groupIconDir) + dir->count * sizeof(groupIconEntry));
    std::set<int> sizes;
    auto* e = reinterpret_cast<const groupIconEntry*>(g.data() + sizeof(groupIconDir));
    for (int i = 0; i < dir->count; ++i) {
        // The width is a single byte and can't hold 256, so the format stores 0 for it.
        sizes.insert(e[i].width == 0 ? 256 : e[i].width);
        EXPECT_EQ(e[i].bitCount, 32) << "entry " << i;
        // The group holds only descriptions; the id leads to the separate resource with the image
        // itself.
        EXPECT_TRUE(FindResourceW(nullptr, MAKEINTRESOURCEW(e[i].id), MAKEINTRESOURCEW(3)));  // RT_ICON
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 256}));
    // Loaded without LR_SHARED, so the icon belongs to the caller and must be destroyed.
    HICON big = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"APP", IMAGE_ICON, 256, 256, 0));
    EXPECT_TRUE(big);
    if (big) DestroyIcon(big);
}

// The manifest is searched as plain text, so even a harmless change of spacing, quoting or
// attribute order fails here.
TEST(Resources, ManifestDeclaresDpiLongPathsInvokerAndCommonControls) {
    std::string m = resourceBytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_FALSE(m.empty());
    const char* parts[] = {
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
        "system</dpiAwareness>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "level=\"asInvoker\"",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    };
    for (const char* p : parts) EXPECT_NE(m.find(p), std::string::npos) << p;
}

TEST(Resources, VersionBlockIsSpanishArgentinaForVeltranoAC) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD ignored = 0;
    DWORD n = GetFileVersionInfoSizeW(self, &ignored);
    ASSERT_GT(n, 0u);
    std::string buf(n, '\0');
    // VerQueryValueW returns pointers into this buffer, so buf must outlive fixed, translation and
    // the strings read below.
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, n, buf.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(buf.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // MAKELONG takes the low word first, which puts the major number in the high word: 1.2 would
    // be 0x00010002.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(VT_V_MINOR, VT_V_MAJOR)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, VT_V_PATCH)));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(buf.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
    // The length is in bytes here: one language and code page pair is two WORDs.
    ASSERT_GE(len, 4u);
    EXPECT_EQ(translation[0], 0x2C0A);
    EXPECT_EQ(translation[1], 1200);

    const char* fields[][2] = {
        {"CompanyName", "Veltrano"},    {"FileDescription", "Veltrano AC"},
        {"ProductName", "Veltrano AC"}, {"OriginalFilename", "VeltranoAC.exe"},
        {"FileVersion", VT_EXPECTED_VERSION}, {"ProductVersion", VT_EXPECTED_VERSION},
    };
    for (const auto& f : fields) {
        // The block name is the pair checked above in hexadecimal: language 2C0A, then code page
        // 04B0, which is 1200. Changing the translation means changing this name too.
        std::wstring q = L"\\StringFileInfo\\2C0A04B0\\" + widen(f[0]);
        wchar_t* v = nullptr;
        ASSERT_TRUE(VerQueryValueW(buf.data(), q.c_str(), reinterpret_cast<void**>(&v), &len)) << f[0];
        EXPECT_EQ(narrow(v), f[1]) << f[0];
    }
}

}  // namespace
}  // namespace vt
