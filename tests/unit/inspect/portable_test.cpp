// The portable pieces of the host inspection, on synthetic input.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>
#include <cstring>
#include <limits>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "inspect/cache.hpp"
#include "inspect/handles.hpp"
#include "inspect/hwid.hpp"
#include "inspect/inspect.hpp"
#include "inspect/pe.hpp"
#include "tinype.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;
using testing::putLE;
using testing::tinyPE;

// The value is rounded to whole milliseconds before it is split into units, so a carry reaches the
// larger ones: 59.9996 s rounds to 60.000 s and prints as "1m0s", not "60s". Trailing zeros of the
// fraction are dropped, and once a larger unit is printed the smaller ones follow even when zero,
// as in "1h0m0s".
TEST(FormatDuration, SecondsMinutesHoursAndRounding) {
    struct tc {
        std::chrono::nanoseconds d;
        const char* want;
    } cases[] = {
        {2500ms, "2.5s"},
        {3s, "3s"},
        {63200ms, "1m3.2s"},
        {3605s, "1h0m5s"},
        {2s + 1ms, "2.001s"},
        {2s + 1499999ns, "2.001s"},   // below the half: down
        {2s + 1500000ns, "2.002s"},   // the half: away from zero
        {2s + 999500000ns, "3s"},     // rounds up into the next second
        {59s + 999600000ns, "1m0s"},  // and into the next minute
        {60s, "1m0s"},
        {3600s, "1h0m0s"},
        {3600s + 120s + 7250ms, "1h2m7.25s"},
        {2s + 100ms, "2.1s"},
        {0ns, "0s"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

// Both kinds of slash separate elements. A path that ends in a separator has an empty last
// element, so "C:\dir\" gives "" and not "dir"; callers have to expect an empty name.
TEST(BaseName, LastElement) {
    EXPECT_EQ(baseName("C:\\Windows\\System32\\drivers\\x.sys"), "x.sys");
    EXPECT_EQ(baseName("Z:/a/b.dll"), "b.dll");
    EXPECT_EQ(baseName("plain.exe"), "plain.exe");
    EXPECT_EQ(baseName("C:\\dir\\"), "");
}

// The kernel and the service registry write driver paths in several forms, and each has to become
// a plain Win32 path. Prefixes match without regard to case, the rest keeps its own spelling, and
// surrounding blanks and quotes are removed. A path with no leading backslash, such as
// "system32\DRIVERS\e.sys", is taken as relative to the Windows directory.
TEST(ResolveDriverPath, KernelAndServiceForms) {
    const std::string root = "C:\\Windows";
    struct tc {
        const char* raw;
        const char* want;
    } cases[] = {
        {"\\SystemRoot\\system32\\ntoskrnl.exe", "C:\\Windows\\system32\\ntoskrnl.exe"},
        {"\\systemroot\\System32\\drivers\\a.sys", "C:\\Windows\\System32\\drivers\\a.sys"},
        {"%SystemRoot%\\System32\\drivers\\b.sys", "C:\\Windows\\System32\\drivers\\b.sys"},
        {"\\??\\C:\\Program Files\\V\\v.sys", "C:\\Program Files\\V\\v.sys"},
        {"\\\\?\\D:\\drv\\d.sys", "D:\\drv\\d.sys"},
        {"\\??\\UNC\\srv\\share\\u.sys", "\\\\srv\\share\\u.sys"},
        {"\\\\?\\unc\\srv\\share\\u.sys", "\\\\srv\\share\\u.sys"},
        {"\\Windows\\System32\\drivers\\c.sys", "C:\\Windows\\System32\\drivers\\c.sys"},
        {"system32\\DRIVERS\\e.sys", "C:\\Windows\\system32\\DRIVERS\\e.sys"},
        {"System32\\drivers\\f.sys", "C:\\Windows\\System32\\drivers\\f.sys"},
        {"\"C:\\quoted\\g.sys\"", "C:\\quoted\\g.sys"},
        {"C:\\already\\h.sys", "C:\\already\\h.sys"},
        {"  \\SystemRoot\\i.sys ", "C:\\Windows\\i.sys"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveDriverPath(c.raw, root), c.want) << c.raw;
    // A path that starts with a backslash but names no drive takes just the drive letter from the
    // root: "\Windows\x.sys" with root "D:\WINNT\" stays under \Windows. The \SystemRoot form in
    // the next check is replaced by the whole root instead, and the root's trailing backslash must
    // not be doubled.
    EXPECT_EQ(resolveDriverPath("\\Windows\\x.sys", "D:\\WINNT\\"), "D:\\Windows\\x.sys");
    EXPECT_EQ(resolveDriverPath("\\SystemRoot\\x.sys", "D:\\WINNT\\"), "D:\\WINNT\\x.sys");
}

// The vendor id comes in three shapes: four digits after "VID_", eight after "VID&" where the
// first four are a source (0002045e gives 045e), and six where the first two are (02046d gives
// 046d). Results are lowercase, so the same device compares equal whichever form reported it.
TEST(ParseVidPid, HardwareIdForms) {
    struct tc {
        const char* id;
        const char* vid;
        const char* pid;
    } ok[] = {
        {"HID\\VID_046D&PID_C52B&REV_1201&MI_00", "046d", "c52b"},
        {"HID\\vid_1532&pid_0084", "1532", "0084"},
        {"HID\\{00001124-0000-1000-8000-00805f9b34fb}_VID&0002045e_PID&0b13", "045e", "0b13"},
        {"USB\\VID_ABCD&PID_00EF", "abcd", "00ef"},
        // Bluetooth LE: a 2-digit source (01 Bluetooth SIG, 02 USB-IF), then the vendor id.
        {"BTHLEDEVICE\\{00001812-0000-1000-8000-00805f9b34fb}_Dev_VID&02046d_PID&b042_REV&0006", "046d", "b042"},
        {"HID\\{00001812-0000-1000-8000-00805f9b34fb}_Dev_VID&01000f_PID&0a1b&Col01", "000f", "0a1b"},
    };
    for (const auto& c : ok) {
        auto r = parseVidPid(c.id);
        // An assertion rather than an expectation, because the next lines dereference the result
        // and an empty one must end the test here.
        ASSERT_TRUE(r) << c.id;
        EXPECT_EQ(r->first, c.vid);
        EXPECT_EQ(r->second, c.pid);
    }
    // Both ids are required at full length: a two-digit vendor, a vendor without a product and an
    // empty string all give no result, not a partial one.
    for (const char* bad : {"HID\\VID_04&PID_C52B", "HID_DEVICE_SYSTEM_MOUSE", "ACPI\\PNP0303", "HID\\VID_046D", "",
                            "BTHLEDEVICE\\_Dev_VID&03046d_PID&b042",     // no such source
                            "BTHLEDEVICE\\_Dev_VID&02046d_PID&02b042"})  // the product id has no source
        EXPECT_FALSE(parseVidPid(bad)) << bad;
}

// Each device is named by the first of its ids that parses, and a device with none is left out.
// The pair of ids is the identity: the second 1532:0084 interface is dropped and the first one's
// description stays. An empty description does not remove a device. The order is by vendor, then
// product, so 046d:0a1b comes before 046d:b042.
TEST(InputDevices, FirstParsableIdOnceSorted) {
    std::vector<hidDevice> devs{
        {{"HID\\VID_1532&PID_0084&MI_00", "HID\\VID_1532&UP:0001_U:0002"}, "Ratón"},
        {{"HID_DEVICE_SYSTEM_KEYBOARD", "HID\\VID_046D&PID_C52B&REV_1201"}, "Receptor"},  // the second id names it
        {{"HID\\VID_1532&PID_0084&MI_02"}, "Ratón (otra interfaz)"},                      // same device again
        {{"HID_DEVICE_SYSTEM_MOUSE"}, "Sin ids"},
        {{"BTHLEDEVICE\\{00001812-0000-1000-8000-00805f9b34fb}_Dev_VID&02046d_PID&b042"}, "Teclado BLE"},
        {{"HID\\VID_046D&PID_0A1B"}, ""},
    };
    auto got = distinctInputDevices(devs);
    std::vector<std::tuple<std::string, std::string, std::string>> flat;
    // Flattened to tuples so that one comparison covers the contents, the order and the number of
    // devices.
    for (const auto& d : got) flat.emplace_back(d.VID, d.PID, d.Description);
    EXPECT_EQ(flat, (std::vector<std::tuple<std::string, std::string, std::string>>{
                        {"046d", "0a1b", ""},
                        {"046d", "b042", "Teclado BLE"},
                        {"046d", "c52b", "Receptor"},
                        {"1532", "0084", "Ratón"},
                    }));
    EXPECT_TRUE(distinctInputDevices({}).empty());
}

// The rules apply in order: a path in the game's install layout wins, then a visible window, then
// the earlier position. A window therefore decides just between candidates that are equal on
// layout. The layout has to match from a path separator, case ignored, so
// "mygame\bin\win64\cs2.exe" does not count as "game\bin\win64\cs2.exe".
TEST(ChooseGame, InstallLayoutThenWindowThenOrder) {
    const std::string game =
        "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Counter-Strike Global "
        "Offensive\\game\\bin\\win64\\cs2.exe";
    struct tc {
        const char* what;
        std::vector<gameCandidate> c;
        // An index into the candidate list, not a process id: 1 selects the second candidate,
        // whatever its pid.
        std::size_t want;
    } cases[] = {
        {"one", {{7, "", false}}, 0},
        {"decoy first, game in its layout", {{7, "C:\\tmp\\cs2.exe", false}, {9, game, false}}, 1},
        {"layout beats a window", {{7, "C:\\tmp\\cs2.exe", true}, {9, game, false}}, 1},
        {"layout ignoring case", {{7, "C:\\tmp\\cs2.exe", false}, {9, "D:\\CS\\GAME\\BIN\\WIN64\\CS2.EXE", false}}, 1},
        {"a path only ending alike", {{7, "C:\\x\\mygame\\bin\\win64\\cs2.exe", false}, {9, "", false}}, 0},
        {"no layout: the one with a window", {{7, "C:\\a\\cs2.exe", false}, {9, "", true}, {11, "", true}}, 1},
        {"both in the layout: the one with a window", {{7, game, false}, {9, game, true}}, 1},
        {"nothing tells them apart: snapshot order", {{7, "", false}, {9, "", false}}, 0},
        {"path unknown for the game", {{7, "", false}, {9, game, false}, {11, "", true}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseGame(c.c), c.want) << c.what;
}

// A SYSTEM_PROCESS_INFORMATION list as the system writes it: entries of 0x100 bytes, each
// name stored after its entry.
struct processInfoBuffer {
    std::vector<std::uint8_t> b;
    // Offset of the entry added last, whose link is still zero. The next add() fills that link in;
    // the one that stays zero marks the end of the list.
    std::size_t last = 0;
    // Links are relative to the entry that holds them. The nameless first entry takes 0x100 bytes,
    // so "System" starts at 0x100 and the first link is 0x100; its 12 name bytes put the third
    // entry at 0x20c. Lengths are in bytes, two for each UTF-16 unit.
    void add(std::uint64_t pid, const std::u16string& name) {
        std::size_t at = b.size();
        b.resize(at + 0x100 + name.size() * 2, 0);
        if (at != 0) putLE(b, last, at - last, 4);
        putLE(b, at + 0x38, name.size() * 2, 2);
        putLE(b, at + 0x3a, name.size() * 2, 2);
        // An absolute address, as the system writes it, not an offset. For the entry at 0x100 it
        // is 0x10000 + 0x100 + 0x100 = 0x10200. The parser turns it back into an offset with the
        // base it is given, so the tests must pass the same 0x10000.
        putLE(b, at + 0x40, name.empty() ? 0 : 0x10000 + at + 0x100, 8);  // the buffer lives at 0x10000
        putLE(b, at + 0x50, pid, 8);
        std::memcpy(b.data() + at + 0x100, name.data(), name.size() * 2);
        last = at;
    }
};

TEST(ProcessInformation, EntriesNamesAndBadLists) {
    processInfoBuffer l;
    // The idle process has pid 0 and no name, and the parser supplies "[System Process]" for it.
    // Its null name pointer must not be taken for an address outside the buffer.
    l.add(0, u"");
    l.add(4, u"System");
    l.add(0x1234, u"Cs2.exe");
    l.add(0x2000, u"Árbol.exe");
    auto r = parseProcessInformation(l.b, 0x10000);
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::pair<std::uint32_t, std::string>> flat;
    for (const auto& e : *r) flat.emplace_back(e.pid, e.name);
    EXPECT_EQ(flat, (std::vector<std::pair<std::uint32_t, std::string>>{
                        {0, "[System Process]"}, {4, "System"}, {0x1234, "Cs2.exe"}, {0x2000, "Árbol.exe"}}));

    // Each case forges one field of the "System" entry at 0x100. A link of 8 would land inside the
    // same entry, and a name starting 4 bytes before the end cannot hold its 12 bytes. An odd
    // length cannot be UTF-16. One bad entry refuses the whole list instead of returning the
    // entries before it.
    struct tc {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;
    } bad[] = {
        {"next entry past the end", 0x100, 0x10000, 4},
        {"next entry inside this one", 0x100, 8, 4},
        {"name before the buffer", 0x100 + 0x40, 0x100, 8},
        {"name past the end", 0x100 + 0x40, 0x10000 + l.b.size() - 4, 8},
        {"odd name length", 0x100 + 0x38, 11, 2},
    };
    for (const auto& c : bad) {
        // A fresh copy for each case, so that one forgery does not hide the effect of the next.
        auto b = l.b;
        putLE(b, c.at, c.value, c.width);
        EXPECT_FALSE(parseProcessInformation(b, 0x10000)) << c.what;
    }
    // Ends right before the pid field at 0x50, so not even the first entry is complete.
    std::vector<std::uint8_t> cut(l.b.begin(), l.b.begin() + 0x50);
    EXPECT_FALSE(parseProcessInformation(cut, 0x10000));
}

// The result is the overlap's share of the game's area, not of the other window's, so a window
// larger than the game gives 100. The game has 120,000 pixels: an overlap of 100 x 150 is 15,000,
// or 12.5 %, and gives 13; 18 x 300 is 5,400, or 4.5 %, and gives 5.
TEST(CoverPercent, ShareRoundedHalfUp) {
    const rect32 game{100, 100, 500, 400};  // 400 x 300
    struct tc {
        rect32 other;
        std::int64_t want;
    } cases[] = {
        {{100, 100, 500, 400}, 100}, {{0, 0, 1000, 1000}, 100},
        {{100, 100, 300, 250}, 25},  {{100, 100, 200, 250}, 13},  // 12.5 % rounds up
        {{100, 100, 101, 101}, 0},                                // a sliver
        {{600, 600, 700, 700}, 0},                                // disjoint
        {{500, 100, 600, 400}, 0},                                // touching edge
        {{100, 100, 124, 400}, 6},                                // 6.0
        {{100, 100, 118, 400}, 5},                                // 4.5 rounds up
    };
    for (const auto& c : cases) EXPECT_EQ(coverPercent(game, c.other), c.want);
    // A game with no area gives 0, which keeps the division by its area from being reached.
    EXPECT_EQ(coverPercent({0, 0, 0, 0}, {0, 0, 10, 10}), 0);
}

// Rectangles up to the whole 32-bit plane: the areas pass 2^63 and the shares stay exact.
TEST(CoverPercent, HugeRectangles) {
    // A side from lo to hi is 2^32 - 1 long and does not fit in 32 bits, so the subtraction needs
    // a wider type. The full area is just under 2^64, and scaling it to a percentage needs more
    // than 64 bits. The negative-size game matters because two negative sides multiply to a
    // positive area, so testing the product alone would let it through.
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    const rect32 plane{lo, lo, hi, hi};  // (2^32 - 1)^2
    struct tc {
        const char* what;
        rect32 game, other;
        std::int64_t want;
    } cases[] = {
        {"the plane over the plane", plane, plane, 100},
        {"its left half", plane, {lo, lo, 0, hi}, 50},
        {"a quarter", plane, {lo, lo, 0, 0}, 25},
        {"one row", plane, {lo, lo, hi, lo + 1}, 0},
        {"all but one row", plane, {lo, lo + 1, hi, hi}, 100},
        {"12.5 % rounds up", plane, {lo, lo, lo + 536870912, hi}, 13},  // 2^29 of 2^32 - 1 columns
        {"a small game under the plane", {0, 0, 1920, 1080}, plane, 100},
        {"a wide game, half covered", {lo, 0, hi, 2}, {lo, 0, hi, 1}, 50},
        {"a tall game, 4.5 % rounds up", {0, lo, 200, hi}, {0, lo, 9, hi}, 5},
        {"disjoint far apart", {lo, lo, lo + 10, lo + 10}, {hi - 10, hi - 10, hi, hi}, 0},
        {"a game of negative size", {hi, hi, lo, lo}, plane, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(coverPercent(c.game, c.other), c.want) << c.what;
}

// A raw SMBIOS table: the 8-byte header, then the given structures.
std::vector<std::uint8_t> smbiosTable(std::initializer_list<std::vector<std::uint8_t>> structs) {
    // The header's last four bytes, its length field, are left at zero while the cases below still
    // expect a UUID: the walk is bounded by the size of the data handed to it, not by that field.
    std::vector<std::uint8_t> t{0, 3, 4, 0, 0, 0, 0, 0};
    for (const auto& s : structs) t.insert(t.end(), s.begin(), s.end());
    return t;
}

// A structure of `type` with formatted length `len` (bytes after the 4-byte header filled
// with 0x10 + offset, so a type 1 UUID is recognisable), followed by `strings`.
std::vector<std::uint8_t> smbiosStruct(std::uint8_t type, std::uint8_t len,
                                       std::vector<std::uint8_t> strings = {0, 0}) {
    std::vector<std::uint8_t> s;
    s.reserve(len + strings.size());
    // Type, length, a two-byte handle of zero, then the pattern. With `len` below 4 the header
    // itself is cut short, which the tests use for a malformed structure. The default strings are
    // the two NULs that stand for an empty string set.
    for (std::size_t i = 0; i < len; i++)
        s.push_back(i == 0 ? type : i == 1 ? len : i < 4 ? 0 : static_cast<std::uint8_t>(0x10 + i));
    for (auto b : strings) s.push_back(b);
    return s;
}

TEST(SmbiosWalk, Cases) {
    // With the pattern 0x10 + offset, offset 8 holds 0x18 and offset 23 holds 0x27. The UUID
    // therefore needs 24 formatted bytes: a type 1 structure of 20 is too short, one of exactly 24
    // is enough.
    const std::string uuid = "18191a1b1c1d1e1f2021222324252627";  // bytes at offsets 8..23
    // The string set holds two strings, "Ven" and "X". The single NUL between them must not be
    // taken for the end of the set, or the walk would resume in the middle of the strings and
    // misread what follows.
    auto bios = smbiosStruct(0, 0x18, {'V', 'e', 'n', 0, 'X', 0, 0});
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({bios, smbiosStruct(1, 27)})), uuid);
    // A type 1 structure that is too short is skipped; the walk goes on.
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({smbiosStruct(1, 20, {'a', 0, 0}), smbiosStruct(1, 24)})), uuid);
    // Formatted length below 4 ends the walk, even before a good type 1.
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({smbiosStruct(2, 3), smbiosStruct(1, 27)})), "");
    // A structure that would end beyond the data.
    {
        auto t = smbiosTable({bios});
        auto one = smbiosStruct(1, 27);
        // The structure claims 27 bytes and 20 are present. Its UUID would need the bytes up to
        // offset 23, so nothing may be read from it.
        t.insert(t.end(), one.begin(), one.begin() + 20);
        EXPECT_EQ(smbiosUUIDFromTable(t), "");
    }
    // Fewer than four bytes left, no type 1 at all, header only, shorter than a header.
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({bios, {1, 27}})), "");
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({bios, smbiosStruct(127, 4)})), "");
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({})), "");
    EXPECT_EQ(smbiosUUIDFromTable(std::vector<std::uint8_t>{0, 3, 4}), "");
    // A string set without its double NUL runs to the end of the data.
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({smbiosStruct(0, 0x18, {'a', 'b'}), smbiosStruct(1, 27)})), "");
    // Stored byte order, no dashes, lowercase.
    auto s = smbiosStruct(1, 27);
    // Sixteen distinct bytes show the order: they come out as stored, without the byte swapping
    // that the usual GUID notation applies to its first three fields.
    for (int i = 0; i < 16; i++) s[8 + i] = static_cast<std::uint8_t>(0xf0 + i);
    EXPECT_EQ(smbiosUUIDFromTable(smbiosTable({s})), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

// The two-call reading of the firmware table, on tables that cannot be had on this machine.
TEST(SmbiosRead, SizeAndSecondCall) {
    std::vector<std::uint8_t> good = smbiosTable({smbiosStruct(1, 27)});
    const std::string uuid = "18191a1b1c1d1e1f2021222324252627";
    // The same table padded to exactly the largest accepted size.
    std::vector<std::uint8_t> largest = good;
    // The padding comes after the type 1 structure, so the UUID is found before the walk gets to
    // it.
    largest.resize(smbiosMaxSize, 0);
    // The two sizes are separate because the table can change between the calls. A second result
    // larger than the buffer means that the buffer was too small and its contents are not a table,
    // so "grew between the calls" gives an empty string. A missing or oversized table has to be
    // refused after the size query alone, hence one call.
    struct tc {
        const char* what;
        const std::vector<std::uint8_t>* table;
        std::uint32_t announced;  // what the size query returns
        std::uint32_t filled;     // what the second call returns
        std::string want;
        int calls;
    } cases[] = {
        {"readable", &good, static_cast<std::uint32_t>(good.size()), static_cast<std::uint32_t>(good.size()), uuid, 2},
        {"no table", &good, 0, 0, "", 1},
        {"exactly 1 MiB", &largest, smbiosMaxSize, smbiosMaxSize, uuid, 2},
        {"above 1 MiB", &largest, smbiosMaxSize + 1, smbiosMaxSize + 1, "", 1},
        {"second call fails", &good, static_cast<std::uint32_t>(good.size()), 0, "", 2},
        {"shorter than its header", &good, static_cast<std::uint32_t>(good.size()), 7, "", 2},
        {"grew between the calls", &good, static_cast<std::uint32_t>(good.size()),
         static_cast<std::uint32_t>(good.size() + 64), "", 2},
    };
    for (const auto& c : cases) {
        int calls = 0;
        // Stands in for the system call: a null buffer asks for the size, any other call fills it.
        // The copy takes the smallest of the three sizes, so that in the case where the table grew
        // the fake does not itself write past the caller's buffer.
        auto read = [&](void* buf, std::uint32_t size) -> std::uint32_t {
            calls++;
            if (!buf) return c.announced;
            std::memcpy(buf, c.table->data(), std::min<std::size_t>({size, c.filled, c.table->size()}));
            return c.filled;
        };
        EXPECT_EQ(smbiosUUIDVia(read), c.want) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// This pins the exact text that is hashed, since a change of one character would change the id of
// every machine. The smbios part stays even when empty, while a missing GUID or volume leaves out
// its part and the separator. The volume serial is written low byte first: 0x1234ABCD becomes
// cdab3412.
TEST(HwidText, PartsAndOrder) {
    EXPECT_EQ(hwidText("ab", std::string("X-Y"), 0x1234ABCDu), "smbios:ab|machineguid:x-y|volume:cdab3412");
    EXPECT_EQ(hwidText("", std::string("g"), std::nullopt), "smbios:|machineguid:g");
    EXPECT_EQ(hwidText("", std::nullopt, 0x01020304u), "smbios:|volume:04030201");
    EXPECT_EQ(hwidText("u", std::nullopt, std::nullopt), "smbios:u");
    EXPECT_EQ(hwidText("", std::nullopt, std::nullopt), "smbios:");
    const std::string guid = "6F2B1C3A-0D4E-4B5F-8A9B-ABCDEF012345";
    // The GUID's case must not affect the id, so the same GUID in capitals and in lowercase has to
    // give the same hash.
    EXPECT_EQ(hwidFromParts("u", guid, 7u), hwidFromParts("u", asciiLower(guid), 7u));
    EXPECT_EQ(hwidFromParts("", std::nullopt, std::nullopt), hexLower(sha256("smbios:")));
    EXPECT_EQ(hwidFromParts("u", std::nullopt, 0x1234ABCDu), hexLower(sha256("smbios:u|volume:cdab3412")));
}

TEST(HandleTable, ParsesEntriesAndRejectsShortBuffers) {
    // Two whole entries and 7 spare bytes: a tail too short for another entry is tolerated as long
    // as the announced count fits.
    std::vector<std::uint8_t> b(systemHandleHeaderSize + 2 * systemHandleEntrySize + 7, 0);
    putLE(b, 0, 2, 8);
    std::size_t e = systemHandleHeaderSize;
    // Every field gets a different value, so that a wrong offset or width shows up. The 0xbeef at
    // offset 28 belongs to none of the checked fields; a type index read two bytes too early would
    // return it.
    putLE(b, e + 0, 0xffff800012345678ull, 8);
    putLE(b, e + 8, 1234, 8);
    putLE(b, e + 16, 0x1a4, 8);
    putLE(b, e + 24, 0x1fffff, 4);
    putLE(b, e + 28, 0xbeef, 2);
    putLE(b, e + 30, 7, 2);
    putLE(b, e + 32, 2, 4);
    // Object and attributes are left at zero in the second entry, so a parser that did not advance
    // by a full entry would bring over values from the first.
    e += systemHandleEntrySize;
    putLE(b, e + 8, 99, 8);
    putLE(b, e + 16, 0x8, 8);
    putLE(b, e + 24, 0x1010, 4);
    putLE(b, e + 30, 8, 2);
    auto t = parseHandleTable(b);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 2u);
    EXPECT_EQ((*t)[0].object, 0xffff800012345678ull);
    EXPECT_EQ((*t)[0].pid, 1234u);
    EXPECT_EQ((*t)[0].value, 0x1a4u);
    EXPECT_EQ((*t)[0].access, 0x1fffffu);
    EXPECT_EQ((*t)[0].typeIndex, 7);
    EXPECT_EQ((*t)[0].attributes, 2u);
    EXPECT_EQ((*t)[1].object, 0u);
    EXPECT_EQ((*t)[1].pid, 99u);
    EXPECT_EQ((*t)[1].access, 0x1010u);
    EXPECT_EQ((*t)[1].typeIndex, 8);

    putLE(b, 0, 3, 8);  // announces more than the buffer holds
    EXPECT_FALSE(parseHandleTable(b));
    EXPECT_FALSE(parseHandleTable(std::span<const std::uint8_t>(b.data(), 15)));
    std::vector<std::uint8_t> none(systemHandleHeaderSize, 0);
    // A count of zero is a valid, empty table. It has to be told apart from a failure, which
    // returns no table at all.
    auto empty = parseHandleTable(none);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(BoundedFileCache, EmptiedWholeAfterTheLimit) {
    // The limit is tested before inserting: entry 4,097 is still accepted because 4,096 were held,
    // and the next new key finds 4,097 and empties the cache first. That leaves just the new
    // entry, so anything stored earlier has to be computed again.
    boundedFileCache<int> c;
    for (int i = 0; i < 4097; i++) c.store({strf("c:\\f%d", i), i, 1}, i);
    EXPECT_EQ(c.size(), 4097u);
    // The fallback -1 is not among the stored values, so a lost entry cannot pass for a hit.
    EXPECT_EQ(c.find({"c:\\f5", 5, 1}).value_or(-1), 5);
    EXPECT_FALSE(c.find({"c:\\f5", 5, 2}));  // another version of the file
    c.store({"c:\\new", 1, 1}, 1);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_FALSE(c.find({"c:\\f5", 5, 1}));
    // Replacing an entry does not grow the cache.
    c.store({"c:\\new", 1, 1}, 2);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.find({"c:\\new", 1, 1}).value_or(-1), 2);
}

// The returned function refers to `f` without copying it, so the vector has to outlive it. A read
// is all or nothing: a range that goes past the end fails and leaves the buffer untouched.
readAtFn reader(const std::vector<std::uint8_t>& f) {
    return [&f](std::uint64_t off, void* buf, std::size_t n) {
        if (off + n > f.size()) return false;
        std::memcpy(buf, f.data() + off, n);
        return true;
    };
}

// The section as loaded at `base`, read through bytesAt in pieces of `chunk` bytes.
result<std::vector<std::uint8_t>> loaded(const std::vector<std::uint8_t>& f, const peInfo& pe, std::uint64_t base,
                                         std::size_t chunk = 0x1800, std::uint64_t moduleSize = 0x4000,
                                         std::size_t section = 0) {
    // Kept as a local so that it lives as long as `ls`, whose bytesAt still reads the file after
    // prepare has returned.
    readAtFn read = reader(f);
    // Nothing is allocated until prepare has accepted the section against the file and the loaded
    // module. `moduleSize` is the size of the module in memory, which can differ from what the
    // headers claim.
    auto ls = loadedSection::prepare(read, f.size(), pe, pe.sections.at(section), base, moduleSize);
    if (!ls) return fail(ls.error());
    std::vector<std::uint8_t> out(ls->size());
    for (std::size_t off = 0; off < out.size(); off += chunk) {
        std::size_t n = std::min(chunk, out.size() - off);
        // bytesAt returns an error that tests true on failure, the reverse of a result. The last
        // piece may be shorter than `chunk`.
        if (auto err = ls->bytesAt(static_cast<std::uint32_t>(off), {out.data() + off, n})) return fail(err);
    }
    return out;
}

TEST(PeImage, SectionsAndRelocations) {
    auto f = tinyPE(true);
    auto pe = parsePE(reader(f), f.size());
    ASSERT_TRUE(pe) << pe.error().message();
    EXPECT_TRUE(pe->pe64);
    EXPECT_EQ(pe->imageBase, 0x180000000ull);
    ASSERT_EQ(pe->sections.size(), 2u);
    EXPECT_EQ(pe->sections[0].name, ".text");
    EXPECT_TRUE(isComparedCode(pe->sections[0]));
    EXPECT_FALSE(isComparedCode(pe->sections[1]));

    auto same = loaded(f, *pe, pe->imageBase);
    ASSERT_TRUE(same);
    // .text maps 0x1800 bytes but has 0x200 in the file, at offset 0x200; the rest has to read as
    // zeros. At the preferred base the load delta is zero, so the relocations change nothing.
    ASSERT_EQ(same->size(), 0x1800u);
    EXPECT_TRUE(std::equal(same->begin(), same->begin() + 0x200, f.begin() + 0x200));
    EXPECT_TRUE(std::all_of(same->begin() + 0x200, same->end(), [](std::uint8_t b) { return b == 0; }));

    const std::uint64_t base = 0x7ff612340000ull;
    auto moved = loaded(f, *pe, base);
    ASSERT_TRUE(moved);
    std::uint64_t q = 0;
    std::memcpy(&q, moved->data() + 0x10, 8);
    // The 64-bit value 0x180001234 moves with the image to 0x7ff612341234.
    EXPECT_EQ(q, 0x180001234ull - 0x180000000ull + base);
    std::uint32_t d = 0;
    std::memcpy(&d, moved->data() + 0x1f0, 4);
    // The 32-bit entry adds the low half of the delta and drops the carry: the delta is
    // 0x7ff492340000, and 0x80001000 + 0x92340000 keeps 0x12341000.
    EXPECT_EQ(d, static_cast<std::uint32_t>(0x80001000u + (base - 0x180000000ull)));
    // 0x1800 bytes make one full block and a half one. Both relocated values lie below 0x200, so
    // just the first block differs.
    auto c = compareBlocks(*moved, *same, 4096);
    EXPECT_EQ(c.total, 2);
    EXPECT_EQ(c.mismatched, 1);

    // Read in pieces, also pieces that cut a relocated value in two (0x14 splits the 8 bytes
    // at 0x10), the section is the same.
    for (std::size_t chunk : {1u, 7u, 0x14u, 0x1f2u, 0x1000u})
        EXPECT_EQ(loaded(f, *pe, base, chunk).value_or(std::vector<std::uint8_t>{}), *moved) << chunk;

    // Without a relocation table the bytes stay as in the file.
    auto g = tinyPE(false);
    // Such an image cannot be adjusted, so even at another base its code equals what the first
    // image had at its preferred one.
    auto pe2 = parsePE(reader(g), g.size());
    ASSERT_TRUE(pe2);
    auto kept = loaded(g, *pe2, base);
    ASSERT_TRUE(kept);
    EXPECT_EQ(compareBlocks(*kept, *same, 4096).mismatched, 0);
}

TEST(PeImage, MalformedInput) {
    auto f = tinyPE(true);
    std::vector<std::uint8_t> notPE(f.begin(), f.end());
    notPE[0] = 'X';
    auto r = parsePE(reader(notPE), notPE.size());
    ASSERT_FALSE(r);
    // Searching at position 0 alone makes this a prefix test: the reason that follows the prefix
    // may vary.
    EXPECT_EQ(r.error().message().rfind("formato PE no válido", 0), 0u);
    // 0x100 bytes end inside the optional header, which begins at 0x98 and is 240 bytes long.
    std::vector<std::uint8_t> cut(f.begin(), f.begin() + 0x100);
    EXPECT_FALSE(parsePE(reader(cut), cut.size()));
    // An unknown relocation type is an error of the preparation, with its own text.
    putLE(f, 0x40a, (9u << 12) | 0x1f0, 2);
    // parsePE still accepts the image: relocation entries are examined when a section is prepared.
    // The type is the top four bits of an entry, here 9, and the base differs from the preferred
    // one so that relocations apply.
    auto pe = parsePE(reader(f), f.size());
    ASSERT_TRUE(pe);
    auto bad = loaded(f, *pe, 0x10000);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "tipo de reubicación no admitido: 9");
}

TEST(PeImage, HeadersCheckedAgainstFileAndLoadedImageFirst) {
    using testing::tinyReloc;
    using testing::tinyRelocDir;
    using testing::tinySizeOfImage;
    using testing::tinyText;
    const std::string outside = "formato PE no válido: sección fuera de la imagen";
    // Each case breaks one bound. Code at 0x1000 of 0x1800 bytes ends at 0x2800, past a module of
    // 0x2000. Moved to 0x3900 it ends at 0x5100, within the 0x8000 module but past SizeOfImage.
    // Raw data at 0x500 of 0x200 bytes ends at 0x700, past the 0x600-byte file.
    struct tc {
        const char* what;
        std::size_t at;       // a field of tinyPE's headers, forged
        std::uint64_t value;  // to this
        std::uint64_t moduleSize;
        std::string error;  // empty: accepted
    } cases[] = {
        {"as built", tinyText + 8, 0x1800, 0x4000, ""},
        {"code claims 511 MiB", tinyText + 8, 511u << 20, 0x4000, outside},
        {"and SizeOfImage 512 MiB, but the module is small", tinySizeOfImage, 512u << 20, 0x4000, outside},
        {"code ends past the loaded module", tinyText + 8, 0x1800, 0x2000, outside},
        {"code placed past SizeOfImage", tinyText + 12, 0x3900, 0x8000, outside},
        {"raw data past the end of the file", tinyText + 20, 0x500, 0x4000,
         "formato PE no válido: sección fuera del archivo"},
        {"relocations larger than the file", tinyRelocDir + 4, 0x10000, 0x4000,
         "formato PE no válido: tabla de reubicaciones fuera de la imagen"},
    };
    for (const auto& c : cases) {
        auto f = tinyPE(true);
        putLE(f, c.at, c.value, 4);
        // Raising SizeOfImage alone would leave the code valid. With the code claiming 511 MiB as
        // well, the headers agree with each other and the real module size is what refuses it.
        if (c.at == tinySizeOfImage) putLE(f, tinyText + 8, 511u << 20, 4);
        // Code claimed larger than the gap before .reloc would share addresses with it, which
        // parsePE refuses; .reloc moves past the claim so that prepare's size check answers.
        if (readLE<std::uint32_t>(&f[tinyText + 8]) > 0x2000) putLE(f, tinyReloc + 12, 0x1000 + (512u << 20), 4);
        auto pe = parsePE(reader(f), f.size());
        ASSERT_TRUE(pe) << c.what;
        // If prepare let a forged size through, this call would allocate a buffer of that size, up
        // to 511 MiB.
        auto r = loaded(f, *pe, 0x7ff612340000ull, 0x1000, c.moduleSize);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message(), c.error) << c.what;
        }
    }
}

// A PE32+ image of the given sections for the tests below: headers in the first 0x400 bytes,
// then each section's raw data in turn. The relocation directory points at `relocRVA`.
struct sectionSpec {
    // `vsize` is the size in memory and `rawSize` the size in the file. They are set independently
    // because several cases need one larger than the other.
    std::uint32_t va, vsize, rawSize, characteristics;
    std::vector<std::uint8_t> data;  // its raw data, zero-padded to rawSize
};
constexpr std::uint32_t codeSection = 0x60000020, dataSection = 0x40000040;
// The 0x400 header bytes have room for 15 section headers, as the first is at 0x188 and each takes
// 40 bytes. Nothing checks this, nor that `relocRVA` lies inside one of the sections.
std::vector<std::uint8_t> buildPE(const std::vector<sectionSpec>& secs, std::uint32_t relocRVA,
                                  std::uint32_t relocSize) {
    std::vector<std::uint8_t> f(0x400, 0);
    f[0] = 'M';
    f[1] = 'Z';
    putLE(f, 0x3c, 0x80, 4);
    std::memcpy(&f[0x80], "PE\0\0", 4);
    putLE(f, 0x84, 0x8664, 2);
    putLE(f, 0x86, secs.size(), 2);
    putLE(f, 0x94, 240, 2);
    // The optional header follows the signature at 0x80, its 4 bytes and the 20-byte file header.
    // Directory 5, counted from offset 112, is the relocation table.
    const std::size_t o = 0x98;
    putLE(f, o, 0x20b, 2);
    putLE(f, o + 24, 0x180000000ull, 8);
    putLE(f, o + 56, 0x10000, 4);  // SizeOfImage
    putLE(f, o + 60, 0x400, 4);    // SizeOfHeaders
    putLE(f, o + 108, 16, 4);
    putLE(f, o + 112 + 5 * 8, relocRVA, 4);
    putLE(f, o + 112 + 5 * 8 + 4, relocSize, 4);
    for (std::size_t i = 0; i < secs.size(); i++) {
        const auto& sec = secs[i];
        const std::size_t h = o + 240 + 40 * i;
        f[h] = '.';
        f[h + 1] = static_cast<std::uint8_t>('a' + i);
        putLE(f, h + 8, sec.vsize, 4);
        putLE(f, h + 12, sec.va, 4);
        putLE(f, h + 16, sec.rawSize, 4);
        // The current file size is where this section's data will start, so it must be written
        // before the insertion below.
        putLE(f, h + 20, f.size(), 4);
        putLE(f, h + 36, sec.characteristics, 4);
        std::vector<std::uint8_t> raw = sec.data;
        // Also cuts data longer than `rawSize`, so a spec has to leave enough room for its
        // contents.
        raw.resize(sec.rawSize, 0);
        f.insert(f.end(), raw.begin(), raw.end());
    }
    return f;
}
// A relocation block for `page` with the given entries (type << 12 | offset).
std::vector<std::uint8_t> relocBlock(std::uint32_t page, std::initializer_list<std::uint16_t> entries) {
    // The block size includes the 8-byte header: four entries give 16. It is not rounded up to a
    // multiple of 4, so a caller who wants padding adds an entry of 0, which is a type that
    // patches nothing.
    std::vector<std::uint8_t> b(8 + 2 * entries.size());
    putLE(b, 0, page, 4);
    putLE(b, 4, b.size(), 4);
    std::size_t at = 8;
    for (auto e : entries) {
        putLE(b, at, e, 2);
        at += 2;
    }
    return b;
}

// Whatever the image, the rebuilt code does not depend on where its reads are cut: images
// whose sections share addresses, or whose relocations patch one byte twice, are refused as
// malformed; every other image reads the same whole and in pieces of any size.
TEST(PeImage, RebuiltCodeIsTheSameWholeAndInPieces) {
    constexpr std::uint16_t dir64 = 10 << 12, highLow = 3 << 12;
    // Code at RVA 0x1000 (4 KiB, raw 4 KiB) full of a pattern, with 64-bit values where the
    // relocations point, 0x10000000 in their low half so that adding the load delta to it twice
    // carries differently than adding it once.
    auto code = [](std::initializer_list<std::uint32_t> at) {
        std::vector<std::uint8_t> c(0x1000);
        for (std::size_t i = 0; i < c.size(); i++) c[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // The load delta's low half is 0x92340000. Added once to 0x10000000 it gives 0xa2340000
        // without a carry; added again it gives 0x134680000, and the carry reaches the upper half.
        // Patching twice therefore changes more than the low bytes.
        for (auto a : at) putLE(c, a, 0x0000000110000000ull, 8);
        return c;
    };
    auto table = [](std::initializer_list<std::vector<std::uint8_t>> blocks) {
        std::vector<std::uint8_t> t;
        for (const auto& b : blocks) t.insert(t.end(), b.begin(), b.end());
        return t;
    };
    auto relocs = [](std::vector<std::uint8_t> t) {
        // Taken before the vector is moved into the section. The address 0x4000 must match the
        // directory that buildPE is given below.
        auto n = static_cast<std::uint32_t>(t.size());
        return sectionSpec{0x4000, n, 0x200, dataSection, std::move(t)};
    };
    auto size = [](const std::vector<std::uint8_t>& t) { return static_cast<std::uint32_t>(t.size()); };
    const std::string overlapping = "formato PE no válido: secciones superpuestas";
    const std::string twice = "formato PE no válido: reubicaciones superpuestas";
    struct tc {
        const char* what;
        std::vector<sectionSpec> sections;
        std::uint32_t relocSize;
        std::size_t compared;  // the code section
        std::string error;     // empty: accepted
    };
    // The values start at 0x3f8, 0x400 and 0x408: each ends where the next begins. Touching is not
    // overlapping, so this table is accepted.
    const auto adjacent = table({relocBlock(0x1000, {dir64 | 0x3f8, dir64 | 0x400, highLow | 0x408, 0})});
    const auto sameByte = table({relocBlock(0x1000, {highLow | 0x3fc, dir64 | 0x3fc})});
    const auto inTwoBlocks = table({relocBlock(0x1000, {dir64 | 0x3fc}), relocBlock(0x1000, {dir64 | 0x3fc})});
    // The second entry is at RVA 0xffc and covers 0xffc to 0x1003. Its last four bytes are the
    // first four of the code, so rebuilding the code also needs bytes from the section before it.
    const auto reachingIn = table({relocBlock(0x1000, {dir64 | 0x3fc}), relocBlock(0x0000, {dir64 | 0xffc})});
    // The entries at 0x2000 (8 bytes) and 0x2004 (4 bytes) overlap, but outside the compared
    // section. They cannot affect its bytes, so the image is not refused.
    const auto outsideOnly = table({relocBlock(0x1000, {dir64 | 0x3fc}), relocBlock(0x2000, {dir64, highLow | 4})});
    const auto single = table({relocBlock(0x1000, {dir64 | 0x3fc})});
    // Covers 0x1bfc to 0x1c03, across the end of a section mapped with 0xc00 bytes whose raw data
    // goes on to 0x2000.
    const auto atBfc = table({relocBlock(0x1000, {dir64 | 0xbfc})});
    const tc cases[] = {
        {"values side by side",
         {{0x1000, 0x1000, 0x1000, codeSection, code({0x3f8, 0x400, 0x408})}, relocs(adjacent)},
         size(adjacent),
         0,
         ""},
        {"two entries patching the same bytes",
         {{0x1000, 0x1000, 0x1000, codeSection, code({0x3fc})}, relocs(sameByte)},
         size(sameByte),
         0,
         twice},
        {"one entry in two blocks",
         {{0x1000, 0x1000, 0x1000, codeSection, code({0x3fc})}, relocs(inTwoBlocks)},
         size(inTwoBlocks),
         0,
         twice},
        {"an entry of the section before reaching into it",
         {{0x0400, 0x0c00, 0x0c00, dataSection, {}},
          {0x1000, 0x1000, 0x1000, codeSection, code({0x3fc})},
          relocs(reachingIn)},
         size(reachingIn),
         1,
         ""},
        {"entries that meet in another section only",
         {{0x1000, 0x1000, 0x1000, codeSection, code({0x3fc})},
          {0x2000, 0x1000, 0x1000, dataSection, {}},
          relocs(outsideOnly)},
         size(outsideOnly),
         0,
         ""},
        {"code inside a data section's addresses",
         {{0x0800, 0x1000, 0x1000, dataSection, std::vector<std::uint8_t>(0x1000, 0xaa)},
          {0x1000, 0x1000, 0x1000, codeSection, code({0x3fc})},
          relocs(single)},
         size(single),
         1,
         overlapping},
        {"raw data reaching into the next section",
         {{0x1000, 0x0800, 0x1000, dataSection, std::vector<std::uint8_t>(0x1000, 0xaa)},
          {0x1800, 0x0800, 0x0800, codeSection, code({0x3fc})},
          relocs(atBfc)},
         size(atBfc),
         1,
         overlapping},
        {"raw data larger than the mapped size, up to the next section",
         {{0x1000, 0x0c00, 0x1000, codeSection, code({0xbfc})},
          {0x2000, 0x1000, 0x1000, dataSection, {}},
          relocs(atBfc)},
         size(atBfc),
         0,
         ""},
    };
    const std::uint64_t base = 0x7ff612340000ull;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = buildPE(c.sections, 0x4000, c.relocSize);
        auto pe = parsePE(reader(f), f.size());
        // A refusal may come from parsePE or from prepare, and either is checked against the same
        // text. For a case that should be accepted that text is empty, so an unexpected refusal
        // fails here too.
        if (!pe) {
            EXPECT_EQ(pe.error().message(), c.error);
            continue;
        }
        // The piece size is larger than the section, so this is one single read and serves as the
        // reference.
        auto whole = loaded(f, *pe, base, 0x100000, 0x10000, c.compared);
        if (!whole) {
            EXPECT_EQ(whole.error().message(), c.error);
            continue;
        }
        // Reached when the image was accepted: a case that names an error fails here.
        EXPECT_EQ(c.error, "") << "accepted";
        // The sizes around 0x400 cut the value at 0x3fc in its middle or one byte to either side,
        // and 0xc00 does so for the one at 0xbfc. Pieces of 1 and 3 bytes split every value
        // several times.
        for (std::size_t chunk : {1u, 3u, 0x3ffu, 0x400u, 0x401u, 0x7ffu, 0x800u, 0xc00u}) {
            auto pieces = loaded(f, *pe, base, chunk, 0x10000, c.compared);
            ASSERT_TRUE(pieces) << pieces.error().message();
            auto diff = std::mismatch(pieces->begin(), pieces->end(), whole->begin(), whole->end());
            EXPECT_TRUE(diff.first == pieces->end())
                << "in pieces of " << chunk << ", first difference at offset " << (diff.first - pieces->begin());
        }
    }
}

// A read of no bytes reads and patches nothing, also where a relocation straddles its
// position and the value's other bytes lie in no section (a read of them would fail): a code
// section that maps no byte reads the same (as nothing) whole and in pieces.
TEST(PeImage, AnEmptyReadReadsNothing) {
    // The value covers 0xffc to 0x1003, so position 0x1000 falls inside it although the section
    // there maps no bytes.
    const auto straddling = relocBlock(0x0000, {std::uint16_t{10 << 12 | 0xffc}});
    const auto n = static_cast<std::uint32_t>(straddling.size());
    auto f = buildPE({{0x1000, 0, 0, codeSection, {}}, {0x4000, n, 0x200, dataSection, straddling}}, 0x4000, n);
    auto pe = parsePE(reader(f), f.size());
    ASSERT_TRUE(pe) << pe.error().message();
    readAtFn read = reader(f);
    auto ls = loadedSection::prepare(read, f.size(), *pe, pe->sections[0], 0x7ff612340000ull, 0x10000);
    ASSERT_TRUE(ls) << ls.error().message();
    EXPECT_EQ(ls->size(), 0u);
    auto err = ls->bytesAt(0, {});
    EXPECT_FALSE(err) << err.message();
}

// What the Authenticode digest leaves out of tinyPE (1,536 bytes, checksum at 0xd8, the
// certificate table's directory entry at 0x128) as its certificate table entry varies.
TEST(PeImage, AuthenticodeRanges) {
    using range = std::pair<std::uint64_t, std::uint64_t>;
    // Ranges are half open: the checksum's four bytes are 0xd8 up to but not including 0xdc. The
    // directory entry is left out even when it names no table.
    const range checksum{0xd8, 0xdc}, entry{0x128, 0x130};
    struct tc {
        const char* what;
        // The certificate table is located by file offset, unlike the other directories, which
        // hold RVAs. An entry that runs past the file or covers the headers is ignored as if there
        // were none.
        std::uint32_t at, size;  // the entry's table
        std::size_t fileSize;
        std::vector<range> excluded;
        // Zero bytes needed to reach a multiple of 8: a file of 0x603 bytes needs 5, and a table
        // at the end that starts at 0x5f4 needs 4.
        std::uint32_t padding;
    } cases[] = {
        {"no table", 0, 0, 0x600, {checksum, entry}, 0},
        {"no table, 3 bytes more", 0, 0, 0x603, {checksum, entry}, 5},
        {"table at the end", 0x5f8, 8, 0x600, {checksum, entry, {0x5f8, 0x600}}, 0},
        {"table at the end, starting unaligned", 0x5f4, 12, 0x600, {checksum, entry, {0x5f4, 0x600}}, 4},
        {"data after the table", 0x500, 0x80, 0x600, {checksum, entry, {0x500, 0x580}}, 0},
        {"data after the table, 1 byte", 0x500, 0x80, 0x601, {checksum, entry, {0x500, 0x580}}, 7},
        {"table past the end of the file", 0x5f8, 0x10, 0x600, {checksum, entry}, 0},
        {"table over the headers", 0x100, 0x40, 0x600, {checksum, entry}, 0},
    };
    for (const auto& c : cases) {
        auto f = tinyPE(true);
        f.resize(c.fileSize, 0);
        putLE(f, testing::tinyOpt + 112 + 4 * 8, c.at, 4);
        putLE(f, testing::tinyOpt + 112 + 4 * 8 + 4, c.size, 4);
        auto pe = parsePE(reader(f), f.size());
        ASSERT_TRUE(pe) << c.what;
        auto l = authenticodeRanges(*pe, f.size());
        EXPECT_EQ(l.excluded, c.excluded) << c.what;
        EXPECT_EQ(l.padding, c.padding) << c.what;
    }
    // Headers with only four data directories name no certificate table.
    auto f = tinyPE(false);
    // Four directories are numbers 0 to 3 and the certificate table is number 4. Its bytes are
    // then not a directory entry and remain part of the digest, so just the checksum is left out.
    putLE(f, testing::tinyOpt + 108, 4, 4);
    auto pe = parsePE(reader(f), f.size());
    ASSERT_TRUE(pe);
    EXPECT_EQ(authenticodeRanges(*pe, f.size()).excluded, std::vector<range>{checksum});
}

TEST(CompareBlocks, CountsBlocksAndShortTail) {
    // Three full blocks and a tail of 10 bytes count as four.
    std::vector<std::uint8_t> a(4096 * 3 + 10, 1), b = a;
    EXPECT_EQ(compareBlocks(a, b, 4096).total, 4);
    b[0] = 2;
    // The last byte of the tail, so a comparison that stopped short of the end would miss it.
    b[4096 * 3 + 9] = 2;
    auto c = compareBlocks(a, b, 4096);
    EXPECT_EQ(c.mismatched, 2);
    b[5] = 3;  // same block again
    EXPECT_EQ(compareBlocks(a, b, 4096).mismatched, 2);
}

}  // namespace
}  // namespace vt
