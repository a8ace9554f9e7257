// The executable's resources as Windows reads them: the icon group, the manifest and the
// version block. The exe's path comes from the environment variable VT_EXE.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Constructing a std::wstring from a null pointer is undefined, so an unset VT_EXE becomes an
// empty path.
std::wstring exePath() {
    const wchar_t* p = _wgetenv(L"VT_EXE");
    return p ? p : L"";
}

#pragma pack(push, 2)
// The 2-byte packing makes an entry 14 bytes, as in an RT_GROUP_ICON resource. With default
// alignment it would be 16, and both the size checks and the step to the next entry would be off.
struct groupEntry {
    // One byte cannot hold 256, so that size is stored as 0.
    BYTE width, height, colors, reserved;
    WORD planes, bpp;
    DWORD bytes;
    // The number of the RT_ICON resource that holds this entry's image, in the same module.
    WORD id;
};
struct groupHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Loads the exe as data, so none of its code runs, and frees it at the end of the test. A failed
// load leaves h null, which the tests assert on before reading anything.
struct module {
    HMODULE h = nullptr;
    explicit module(const std::wstring& path)
        : h(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~module() {
        if (h) FreeLibrary(h);
    }
    // Copies the bytes out, so the result outlives the module and keeps embedded zeros. A resource
    // that is not found gives an empty string.
    std::string resource(LPCWSTR name, LPCWSTR type) const {
        HRSRC r = FindResourceW(h, name, type);
        if (!r) return {};
        HGLOBAL g = LoadResource(h, r);
        return std::string(static_cast<const char*>(LockResource(g)), SizeofResource(h, r));
    }
};

TEST(Resources, IconGroupHasTheFiveSizes) {
    module m(exePath());
    ASSERT_TRUE(m.h) << "VT_EXE not loadable";
    std::string group = m.resource(L"APP", RT_GROUP_ICON);
    ASSERT_GE(group.size(), sizeof(groupHeader));
    auto* hdr = reinterpret_cast<const groupHeader*>(group.data());
    // An exact size keeps the loop below inside the buffer: five entries need 6 + 5 * 14 = 76
    // bytes.
    ASSERT_EQ(group.size(), sizeof(groupHeader) + hdr->count * sizeof(groupEntry));
    std::vector<int> sizes;
    for (int i = 0; i < hdr->count; ++i) {
        auto* e = reinterpret_cast<const groupEntry*>(group.data() + sizeof(groupHeader)) + i;
        sizes.push_back(e->width == 0 ? 256 : e->width);
        EXPECT_EQ(e->bpp, 32);
        EXPECT_EQ(e->width, e->height);
    }
    // The order of images inside the group carries no meaning here, so the sizes are sorted before
    // comparing.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 256}));
    HICON icon = static_cast<HICON>(LoadImageW(m.h, L"APP", IMAGE_ICON, 32, 32, 0));
    EXPECT_TRUE(icon);
    if (icon) DestroyIcon(icon);
}

// The tray's state icons: one 32x32 image each, the one its RT_ICON holds (a PNG, as the build
// made it) and loadable as the tray loads it.
TEST(Resources, TrayIconsOneImageEach) {
    module m(exePath());
    ASSERT_TRUE(m.h) << "VT_EXE not loadable";
    for (const wchar_t* name : {L"TRAY0", L"TRAY1", L"TRAY2", L"TRAY3"}) {
        SCOPED_TRACE(static_cast<char>(name[4]));
        std::string group = m.resource(name, RT_GROUP_ICON);
        // Exactly one entry: 6 + 14 = 20 bytes.
        ASSERT_EQ(group.size(), sizeof(groupHeader) + sizeof(groupEntry));
        auto* e = reinterpret_cast<const groupEntry*>(group.data() + sizeof(groupHeader));
        EXPECT_EQ(std::tuple(e->width, e->height, e->bpp), std::tuple(BYTE(32), BYTE(32), WORD(32)));
        std::string image = m.resource(MAKEINTRESOURCEW(e->id), RT_ICON);
        EXPECT_EQ(image.size(), e->bytes);
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
        // With 0 for both dimensions and no LR_DEFAULTSIZE, the icon is loaded at the size stored
        // in the resource.
        HICON icon = static_cast<HICON>(LoadImageW(m.h, name, IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
        EXPECT_TRUE(icon);
        if (icon) DestroyIcon(icon);
    }
}

TEST(Resources, ManifestDeclaresWhatTheProgramNeeds) {
    module m(exePath());
    ASSERT_TRUE(m.h);
    std::string manifest = m.resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    for (const char* want : {"<dpiAware", ">true<", "<dpiAwareness", "PerMonitorV2", "system", "<longPathAware",
                             "asInvoker", "Microsoft.Windows.Common-Controls", "6.0.0.0"})
        EXPECT_NE(manifest.find(want), std::string::npos) << want;
}

TEST(Resources, VersionBlockInSpanishArgentina) {
    std::wstring path = exePath();
    DWORD ignored = 0;
    // The version functions take the file's path, not a loaded module.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    // A language and code page pair. VerQueryValueW points tr into data, so data must stay alive
    // while tr is read.
    struct translation {
        WORD lang, codepage;
    }* tr = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &len));
    ASSERT_GE(len, sizeof(translation));
    EXPECT_EQ(tr->lang, 0x2C0A);
    EXPECT_EQ(tr->codepage, 1200);
    // A missing value gives an empty string, so the comparison fails without reading through a
    // null pointer.
    auto value = [&](const wchar_t* name) {
        wchar_t* v = nullptr;
        UINT n = 0;
        // The key joins language and code page in hex: 04B0 is 1200, the pair checked above.
        std::wstring key = std::wstring(L"\\StringFileInfo\\2C0A04B0\\") + name;
        if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&v), &n)) return std::wstring();
        return std::wstring(v);
    };
    EXPECT_EQ(value(L"ProductName"), L"Veltrano AC");
    EXPECT_EQ(value(L"ProductVersion"), VT_EXPECTED_VERSION);
    EXPECT_EQ(value(L"FileVersion"), VT_EXPECTED_VERSION);
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // Each half packs two 16-bit numbers: 0x00000001 is 0.1 and the lower half is 0.0, so the
    // version is 0.1.0.0.
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

}  // namespace
