// winPlatform's rules with replaced Windows operations, and the real checks, signatures,
// digests and self-test under Wine (no game running).
#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <map>
#include <thread>

#include "api/report.hpp"
#include "app/selftest.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "inspect/hwid.hpp"
#include "inspect/scan_windows.hpp"
#include "inspect/win_windows.hpp"
#include "inspect/sign_windows.hpp"
#include "reference_windows.hpp"
#include "test_util.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;
using testing::logCapture;
using testing::tempDir;

// The length must match exactly and upper-case digits are refused, so "ab" passes for n = 2 while
// "AB" and "abc" do not. The casts matter because the cctype functions are undefined for negative
// char values.
bool isHex(const std::string& s, std::size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c));
           });
}

// The order counts as well as the content: cannedPlatform::runChecks compares this whole list with
// the names the self-test passes.
const std::vector<std::string> allNames{"processes", "modules", "drivers",  "system",
                                        "integrity", "handles", "overlays", "devices"};

// Windows operations and checks replaced by markers, so each name's effect is visible.
struct fakePlatform : winPlatform {
    // Atomic because a check may be run from several threads: the concurrent hwid() test enters
    // computeHwid from a thread it did not start itself.
    std::atomic<int> moduleLists{0}, dmaReads{0}, hwidRuns{0};
    bool modulesFail = false, handlesFail = false, snapshotFails = false;
    std::vector<procEntry> procs{{4, "System"}, {100, "explorer.exe"}};
    // A pid with no entry here gives an empty path, the same answer as for a process whose image
    // cannot be found.
    std::map<std::uint32_t, std::string> images;  // processImagePath by pid
    std::vector<std::uint32_t> windows;           // windowOwners
    int imageAsks = 0, windowAsks = 0;
    // Left empty, this stands for a reading that gives no answer, which is a different result from
    // false.
    std::optional<bool> dma;
    std::chrono::nanoseconds step{0};  // how long every name takes on the fake clock
    monoTime t = monoTime{} + 1h;
    int clockCalls = 0;

    fakePlatform() {
        // The clock must be read in pairs, since the parity of clockCalls decides which read moves
        // time. With step = 3s the reads give 1h, 1h+3s, 1h+3s, 1h+6s, so each name measures 3 s;
        // one extra read in between would swap starts and ends. The lambda holds this, so a copied
        // fake would still drive the clock of the original.
        now = [this] {
            // Calls alternate: start of a name, end of a name.
            if (clockCalls++ % 2 == 1) t += step;
            return t;
        };
    }
    result<std::vector<procEntry>> listProcesses() override {
        if (snapshotFails) return fail("sin instantánea");
        return procs;
    }
    // The counter goes up before the failure is decided, so a failed attempt counts too and a
    // retry would be noticed.
    result<std::vector<gameModule>> listGameModules(std::uint32_t) override {
        moduleLists++;
        if (modulesFail) return fail("no");
        return std::vector<gameModule>{{"C:\\g\\cs2.exe", 0x140000000, 0x1000}};
    }
    // Counted before the lookup, so asking about a pid without an image still shows in imageAsks.
    std::string processImagePath(std::uint32_t pid) override {
        imageAsks++;
        auto it = images.find(pid);
        return it == images.end() ? std::string() : it->second;
    }
    std::vector<std::uint32_t> windowOwners() override {
        windowAsks++;
        return windows;
    }
    std::optional<bool> kernelDMAProtection() override {
        dmaReads++;
        return dma;
    }
    // GameDebugger gets a value just for a nonzero pid. Tests look at whether the optional is set,
    // not at the false inside it, to see that the pid reached this call.
    systemInfo systemState(std::uint32_t pid) override {
        systemInfo s;
        if (pid != 0) s.GameDebugger = false;
        return s;
    }
    // The sleep keeps the first computation running while the other threads arrive. Without it the
    // first caller could finish before the rest start, and the test would show a stored value
    // being reused but not callers waiting for one in progress.
    std::string computeHwid() override {
        hwidRuns++;
        std::this_thread::sleep_for(50ms);
        return std::string(64, 'a');
    }
    // at(0) throws on an empty list, so running this check without a module list cannot pass
    // unnoticed.
    std::vector<moduleInfo> modulesCheck(const std::vector<gameModule>& m) override {
        return {{"cs2.exe", m.at(0).path, false, "", ""}};
    }
    std::vector<moduleInfo> driversCheck() override { return {{"d.sys", "C:\\d.sys", true, "", ""}}; }
    std::vector<integrityInfo> integrityCheck(std::uint32_t, const std::vector<gameModule>&) override {
        return {{"cs2.exe", true, 0, 1, ""}};
    }
    result<std::vector<handleInfo>> handlesCheck(std::uint32_t) override {
        if (handlesFail) return fail("sin lista");
        return std::vector<handleInfo>{{"h.exe", "C:\\h.exe", 9, 0x10, false, ""}};
    }
    std::vector<overlayInfo> overlaysCheck(std::uint32_t) override {
        return {{"o.exe", "C:\\o.exe", 8, 0, 50, false, ""}};
    }
    std::vector<inputDeviceInfo> devicesCheck() override { return {{"046d", "c52b", "Mouse"}}; }
};

// Pid 0 means no game. Modules, integrity, handles and overlays are then skipped quietly: they are
// not listed in Unavailable and nothing is logged.
TEST(Dispatcher, WithoutTheGameOnlyHostChecksRun) {
    fakePlatform p;
    logCapture log;
    report r = p.runChecks(allNames, 0);
    EXPECT_EQ(p.moduleLists, 0);
    EXPECT_TRUE(isHex(r.ProcessSalt, 32));
    EXPECT_FALSE(r.ProcessHashes.empty());
    EXPECT_EQ(r.Drivers.size(), 1u);
    ASSERT_TRUE(r.System);
    // This checks that the optional is unset. A stored false would make it fail, because an
    // optional holding false still converts to true.
    EXPECT_FALSE(r.System->GameDebugger);
    EXPECT_EQ(r.InputDevices.size(), 1u);
    EXPECT_TRUE(r.Modules.empty());
    EXPECT_TRUE(r.Integrity.empty());
    EXPECT_TRUE(r.Handles.empty());
    EXPECT_TRUE(r.Overlays.empty());
    EXPECT_TRUE(r.Unavailable.empty());
    EXPECT_FALSE(r.GameRunning);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Dispatcher, WithTheGameEveryCheckRunsOnOneModuleList) {
    fakePlatform p;
    // "modules" is named twice and "integrity" needs the same list, yet one listing must serve
    // them all. The second "modules" run replaces the first result, so one entry is expected
    // rather than two.
    report r = p.runChecks({"modules", "integrity", "modules", "handles", "overlays", "system"}, 42);
    EXPECT_EQ(p.moduleLists, 1);
    EXPECT_EQ(r.Modules.size(), 1u);
    EXPECT_EQ(r.Integrity.size(), 1u);
    EXPECT_EQ(r.Handles.size(), 1u);
    EXPECT_EQ(r.Overlays.size(), 1u);
    ASSERT_TRUE(r.System && r.System->GameDebugger);
    EXPECT_TRUE(r.ProcessHashes.empty());
    EXPECT_TRUE(r.Drivers.empty());
}

TEST(Dispatcher, ModuleListThatCannotBeTakenIsLoggedOnce) {
    // Three shapes of request: a name that needs no module list, all the names, and none. The list
    // is expected to be attempted once in each, so it is taken because a game pid was given and
    // not because a name asked for it.
    for (const auto& names : {std::vector<std::string>{"system"}, allNames, std::vector<std::string>{}}) {
        fakePlatform p;
        p.modulesFail = true;
        logCapture log;
        report r = p.runChecks(names, 42);
        EXPECT_EQ(p.moduleLists, 1);
        EXPECT_EQ(log.count("chequeo incompleto"), 1);
        // Together with the line before, this proves that the failure is the single thing logged,
        // even when both "modules" and "integrity" are left without their list.
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(r.Modules.empty());
        EXPECT_TRUE(r.Integrity.empty());
        EXPECT_TRUE(r.Unavailable.empty());
        // The two lists that are not empty both contain "system", which does not depend on the
        // module list and so still fills its section.
        EXPECT_EQ(r.System.has_value(), !names.empty());
        // Sizes 1, 8 and 0 tell the three requests apart, so this picks the run with all the
        // names: the checks that do not use the module list must still give their results.
        if (names.size() == allNames.size()) {
            EXPECT_EQ(r.Handles.size(), 1u);
            EXPECT_EQ(r.Overlays.size(), 1u);
            EXPECT_FALSE(r.ProcessHashes.empty());
        }
    }
}

TEST(Dispatcher, EmptyNamesGiveAnEmptyReport) {
    fakePlatform p;
    EXPECT_TRUE(p.runChecks({}, 0).empty());
    EXPECT_EQ(p.moduleLists, 0);
    EXPECT_TRUE(p.runChecks({}, 42).empty());
    // The call with a pid takes the module list although no name was given; the report stays empty
    // all the same.
    EXPECT_EQ(p.moduleLists, 1);
}

TEST(Dispatcher, NamesAreComparedExactlyAndStillTimed) {
    fakePlatform p;
    p.step = 3s;
    logCapture log;
    // Wrong case, a trailing space, an unknown word and an empty name match no check, but each
    // still passes through the timing code. With a step of 3 s that gives five slow-check lines.
    report r = p.runChecks({"Processes", "SYSTEM", "drivers ", "unknown", ""}, 42);
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(r.ProcessSalt.empty());
    EXPECT_EQ(log.count("un chequeo tardó 3s"), 5);
}

TEST(Dispatcher, NameTwiceRunsTwice) {
    fakePlatform p;
    p.handlesFail = true;
    report r = p.runChecks({"handles", "processes", "handles", "processes"}, 42);
    // A failure is recorded once per run of the name, so asking twice leaves two entries; the list
    // is not reduced to distinct names.
    EXPECT_EQ(r.Unavailable, (std::vector<std::string>{"handles", "handles"}));
    EXPECT_TRUE(r.Handles.empty());
    EXPECT_TRUE(isHex(r.ProcessSalt, 32));
    // The later run's salt is the one whose digests are in the report.
    std::vector<std::string> names;
    for (const auto& e : p.procs) names.push_back(e.name);
    // Recomputing from the salt in the report gives the same digests only if salt and digests come
    // from the same run. Keeping the first salt with the second digests would break the match.
    EXPECT_EQ(r.ProcessHashes, hashProcesses(names, r.ProcessSalt));
    // Without the game a failing handle check does not run at all.
    EXPECT_TRUE(p.runChecks({"handles"}, 0).Unavailable.empty());
}

TEST(Dispatcher, SnapshotFailureLeavesProcessesOut) {
    fakePlatform p;
    p.snapshotFails = true;
    report r = p.runChecks({"processes"}, 0);
    EXPECT_TRUE(r.ProcessSalt.empty());
    EXPECT_TRUE(r.ProcessHashes.empty());
    // game() works from the same process list, so a failed snapshot reads as "not running" rather
    // than as an error.
    EXPECT_EQ(p.game().running, false);
}

// The limit is exclusive: 2 s gives no line, one nanosecond more does, and is printed as 2s after
// rounding. Larger values break into units, so 63200 ms is 1m3.2s and 3605 s is 1h0m5s, with the
// zero minutes kept.
TEST(Dispatcher, SlowCheckLine) {
    struct tc {
        std::chrono::nanoseconds took;
        const char* line;  // nullptr: no line
    } cases[] = {
        {2s, nullptr},
        {2s + 1ns, "un chequeo tardó 2s"},  // more than 2 s, rounded to the millisecond
        {2500ms, "un chequeo tardó 2.5s"},
        {63200ms, "un chequeo tardó 1m3.2s"},
        {3605s, "un chequeo tardó 1h0m5s"},
        {1999ms, nullptr},
    };
    for (const auto& c : cases) {
        fakePlatform p;
        // A single name is run below, so the clock is read as one start and one end and the
        // measured time is exactly this step.
        p.step = c.took;
        logCapture log;
        (void)p.runChecks({"devices"}, 0);
        auto lines = log.lines();
        if (!c.line) {
            EXPECT_TRUE(lines.empty()) << c.took.count();
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.took.count();
            EXPECT_EQ(log.count(c.line), 1) << lines[0];
        }
    }
}

TEST(Dispatcher, RealChecksOnAProcessThatIsGone) {
    winPlatform p;
    logCapture log;
    const std::uint32_t gone = 0x7ffffffc;  // no such process
    // With the real checks, the failed module list shows as one log line and "handles" reports
    // itself in Unavailable, while "overlays" just stays empty. "system" still gives a section,
    // with the debugger fact unset.
    report r = p.runChecks({"modules", "integrity", "handles", "overlays", "system"}, gone);
    EXPECT_EQ(log.count("chequeo incompleto"), 1);
    EXPECT_TRUE(r.Modules.empty());
    EXPECT_TRUE(r.Integrity.empty());
    EXPECT_TRUE(r.Handles.empty());
    EXPECT_TRUE(r.Overlays.empty());
    EXPECT_EQ(r.Unavailable, std::vector<std::string>{"handles"});
    ASSERT_TRUE(r.System);
    EXPECT_FALSE(r.System->GameDebugger);  // could not be read
}

TEST(Images, ProcessWithoutImagePath) {
    // A process that is gone has no image path: the entry that names it stays empty.
    processImage gone = identifyProcess(0x7ffffffc);
    EXPECT_TRUE(gone.path.empty());
    EXPECT_TRUE(gone.name.empty());
    EXPECT_TRUE(gone.signer.empty());
    EXPECT_FALSE(gone.isSigned);
    processImage self = identifyProcess(GetCurrentProcessId());
    // The name is derived from the path, so both are filled or both are empty.
    EXPECT_EQ(self.name, baseName(self.path));
    EXPECT_FALSE(self.name.empty());
}

TEST(Game, Cs2IgnoringCaseToldFromNamesakes) {
    const std::string inLayout = "C:\\Steam\\cs2\\game\\bin\\win64\\cs2.exe";
    struct tc {
        const char* what;
        std::vector<procEntry> procs;
        std::map<std::uint32_t, std::string> images;
        std::vector<std::uint32_t> windows;
        std::uint32_t want;  // 0: not running
        // How many image paths and window lists were asked for, which shows how far the choice had
        // to go. Several namesakes are first told apart by install path, then by owning a window,
        // then by snapshot order. In "decoy first" both paths are read and pid 9 wins before
        // windows are consulted; in the window case pid 3 owns a window but is no candidate, so 9
        // wins; in the tie the first listed, 7, is taken.
        int imageAsks, windowAsks;
    } cases[] = {
        {"none", {{1, "a.exe"}, {2, "cs2.ex"}, {3, "xcs2.exe"}, {4, "cs2.exe.bak"}}, {}, {}, 0, 0, 0},
        // One cs2.exe is the game without asking anything more.
        {"one, in capitals", {{1, "a.exe"}, {7, "CS2.EXE"}}, {}, {7}, 7, 0, 0},
        {"decoy first", {{7, "cs2.exe"}, {9, "CS2.exe"}}, {{7, "C:\\t\\cs2.exe"}, {9, inLayout}}, {7}, 9, 2, 0},
        {"no layout: window", {{7, "cs2.exe"}, {9, "cs2.exe"}}, {{7, "C:\\a\\cs2.exe"}}, {3, 9}, 9, 2, 1},
        {"tie: snapshot order", {{7, "CS2.EXE"}, {9, "cs2.exe"}}, {}, {}, 7, 2, 1},
    };
    for (const auto& c : cases) {
        fakePlatform p;
        p.procs = c.procs;
        p.images = c.images;
        p.windows = c.windows;
        auto g = p.game();
        EXPECT_EQ(g.running, c.want != 0) << c.what;
        EXPECT_EQ(g.pid, c.want) << c.what;
        EXPECT_EQ(p.imageAsks, c.imageAsks) << c.what;
        EXPECT_EQ(p.windowAsks, c.windowAsks) << c.what;
    }
}

TEST(DmaCache, TenMinutesAbsentIncluded) {
    // The second value is an absent reading. It must be stored like a real one, otherwise a
    // machine that gives no answer would be read again on each call.
    for (std::optional<bool> value : {std::optional<bool>{true}, std::optional<bool>{}}) {
        fakePlatform p;
        p.dma = value;
        monoTime t0 = monoTime{} + 5h;
        monoTime t = t0;
        // This replaces the stepping clock of the fake. The lambda refers to the local t, so
        // assigning to t moves time for the platform.
        p.now = [&t] { return t; };
        EXPECT_EQ(p.dmaProtection(), value);
        EXPECT_EQ(p.dmaReads, 1);
        t = t0 + 599s;
        // The underlying reading changes while the stored one is still in force, so a premature
        // refresh would show in the value as well as in the counter.
        p.dma = false;
        EXPECT_EQ(p.dmaProtection(), value);
        t = t0 + 600s;  // exactly ten minutes: still the stored reading
        EXPECT_EQ(p.dmaProtection(), value);
        EXPECT_EQ(p.dmaReads, 1);
        t = t0 + 600s + 1ns;
        EXPECT_EQ(p.dmaProtection(), std::optional<bool>{false});
        EXPECT_EQ(p.dmaReads, 2);
        // The ten minutes start again at the refresh: 300 s after it the new reading is still
        // served.
        t += 300s;
        EXPECT_EQ(p.dmaProtection(), std::optional<bool>{false});
        EXPECT_EQ(p.dmaReads, 2);
    }
}

TEST(Hwid, ComputedOnceForConcurrentCallers) {
    fakePlatform p;
    std::vector<std::thread> ts;
    std::vector<std::string> got(8);
    // The vector has its eight slots before any thread starts and each thread writes its own, so
    // no lock is needed; the joins below come before the results are read.
    for (int i = 0; i < 8; i++) ts.emplace_back([&, i] { got[i] = p.hwid(); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(p.hwidRuns, 1);
    for (const auto& g : got) EXPECT_EQ(g, std::string(64, 'a'));
}

TEST(Hwid, RealIdentifierFromTheMachineFacts) {
    // The facts read here by other means: the machine GUID (Wine writes it in lower case at
    // prefix creation) and the system volume's serial, which must enter least significant
    // byte first.
    wchar_t guid[128];
    // RegGetValueW takes and returns this size in bytes, not characters.
    DWORD bytes = sizeof guid;
    // The flag selects the 64-bit registry view, so a 32-bit build would read the same value.
    // RegGetValueW also makes sure the string ends in a null, which narrow(guid) relies on.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                           RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &bytes),
              ERROR_SUCCESS);
    wchar_t root[MAX_PATH];
    // More than two characters guarantees that the drive letter and colon taken from root below
    // are there.
    ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH), 2u);
    DWORD serial = 0;
    // The root path must end in a backslash, so "C:" taken from the Windows folder becomes "C:\"
    // here.
    ASSERT_TRUE(GetVolumeInformationW((std::wstring(root, 2) + L"\\").c_str(), nullptr, 0, &serial, nullptr, nullptr,
                                      nullptr, 0));
    std::string uuid = smbiosUUID();  // Wine has no SMBIOS table for a process to read
    EXPECT_TRUE(uuid.empty() || isHex(uuid, 32)) << uuid;
    // The labels stay even when a fact is missing, so an empty UUID gives "smbios:|machineguid:"
    // and the later facts keep their place. A volume serial of 0x1234abcd enters as cdab3412. A
    // change to order, case or separators would change the identifier of each machine.
    std::string text = "smbios:" + uuid + "|machineguid:" + asciiLower(narrow(guid)) +
                       strf("|volume:%02x%02x%02x%02x", static_cast<unsigned>(serial & 0xff),
                            static_cast<unsigned>((serial >> 8) & 0xff), static_cast<unsigned>((serial >> 16) & 0xff),
                            static_cast<unsigned>(serial >> 24));
    std::string want = hexLower(sha256(text));

    winPlatform p;
    EXPECT_EQ(p.hwid(), want) << text;
    EXPECT_EQ(p.hwid(), want);
}

std::string selfExeName() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // n is the length without the closing null, so the view covers just the path.
    return baseName(narrow(std::wstring_view(buf, n)));
}

TEST(Processes, NameForms) {
    // The order is fixed: the name as given, without .exe, then both in lower case. A name without
    // the extension repeats itself, as "System" does below, so digesting the forms can give
    // duplicates that must be removed later.
    EXPECT_EQ(processNameForms("Steam.EXE"), (std::vector<std::string>{"Steam.EXE", "Steam", "steam.exe", "steam"}));
    EXPECT_EQ(processNameForms("System"), (std::vector<std::string>{"System", "System", "system", "system"}));
    // Lower-casing has to reach beyond ASCII: the accented capital changes too.
    EXPECT_EQ(processNameForms("ÁRBOL.exe")[2], "árbol.exe");
}

TEST(Processes, RealSnapshotDigestsOwnName) {
    winPlatform p;
    report a = p.runChecks({"processes"}, 0);
    report b = p.runChecks({"processes"}, 0);
    ASSERT_TRUE(isHex(a.ProcessSalt, 32));
    // Each run draws a new salt, so the digests of two reports cannot be matched with each other
    // even when the same processes are running.
    EXPECT_NE(a.ProcessSalt, b.ProcessSalt);
    EXPECT_NE(a.ProcessHashes, b.ProcessHashes);
    EXPECT_TRUE(std::is_sorted(a.ProcessHashes.begin(), a.ProcessHashes.end()));
    // On a sorted list equal digests lie next to each other, so finding no equal neighbours means
    // there are no duplicates. The order is also what the binary search below depends on.
    EXPECT_EQ(std::adjacent_find(a.ProcessHashes.begin(), a.ProcessHashes.end()), a.ProcessHashes.end());
    for (const auto& h : hashProcesses({selfExeName()}, a.ProcessSalt))
        EXPECT_TRUE(std::binary_search(a.ProcessHashes.begin(), a.ProcessHashes.end(), h)) << h;
    for (const auto& h : a.ProcessHashes) EXPECT_TRUE(isHex(h, 64));
}

TEST(Processes, ListIsTheToolhelpSnapshot) {
    // Other tests start and end processes meanwhile: compare when the Toolhelp snapshots on
    // both sides of the list agree.
    processLister lister;
    bool compared = false;
    for (int attempt = 0; attempt < 50 && !compared; attempt++) {
        auto before = reference::toolhelpProcesses();
        auto list = lister.list();
        auto after = reference::toolhelpProcesses();
        ASSERT_TRUE(before && list && after);
        // Reduces entries to pid and name pairs so that vectors can be compared whole; the order
        // of the processes is therefore part of the comparison.
        auto flat = [](const std::vector<procEntry>& v) {
            std::vector<std::pair<std::uint32_t, std::string>> f;
            for (const auto& e : v) f.emplace_back(e.pid, e.name);
            return f;
        };
        // Processes came or went around the call, so a difference would prove nothing; try again,
        // up to 50 times.
        if (flat(*before) != flat(*after)) continue;
        compared = true;
        EXPECT_EQ(flat(*list), flat(*before));
        auto self = GetCurrentProcessId();
        auto it = std::find_if(list->begin(), list->end(), [&](const procEntry& e) { return e.pid == self; });
        ASSERT_NE(it, list->end());
        EXPECT_EQ(it->name, selfExeName());
    }
    // Without this, a machine where each attempt was skipped would pass with nothing compared.
    EXPECT_TRUE(compared) << "the process list never held still";
}

TEST(Drivers, ResolvedSortedAndUnsignedForm) {
    auto d = checkDrivers();
    // Wine lists no loaded kernel images, but its running driver services (mountmgr and
    // others hosted by winedevice.exe) come from the service control manager.
    ASSERT_FALSE(d.empty());
    EXPECT_TRUE(
        std::is_sorted(d.begin(), d.end(), [](const moduleInfo& a, const moduleInfo& b) { return a.Path < b.Path; }));
    int digests = 0;
    for (const auto& m : d) {
        EXPECT_TRUE(m.Signed);
        EXPECT_TRUE(m.Signer.empty());
        EXPECT_EQ(m.Name, baseName(m.Path));
        // Stops the test before the index below could reach past a short path.
        ASSERT_GE(m.Path.size(), 3u);
        EXPECT_EQ(m.Path[1], ':') << m.Path;
        EXPECT_TRUE(m.SHA256.empty() || isHex(m.SHA256, 64));
        if (!m.SHA256.empty()) digests++;
        std::printf("driver: %s %s\n", m.Path.c_str(), m.SHA256.empty() ? "(sin digest)" : "");
    }
    // A single driver may lack its digest, but if all of them did the check would not be hashing
    // anything.
    EXPECT_GT(digests, 0);
}

// A helper process started with this process as its debugger (or not), ended afterwards.
struct debuggee {
    // All zero when the start failed; the destructor and the test both recognise that by the null
    // hProcess.
    PROCESS_INFORMATION pi{};
    bool debugged;
    // With DEBUG_ONLY_THIS_PROCESS the calling thread becomes the debugger, and Windows delivers
    // the debug events to that thread alone. The object must therefore be destroyed on the thread
    // that created it.
    explicit debuggee(bool underDebugger) : debugged(underDebugger) {
        // It never runs: suspended, or stopped at its creation until the debugger goes on.
        std::wstring cmd = L"\"" + widen(testing::exeDir()) + L"vt_holder.exe\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        DWORD flags = underDebugger ? DEBUG_ONLY_THIS_PROCESS : CREATE_SUSPENDED;
        // CreateProcessW may write into its command line, so it gets the string's own buffer and
        // not a literal. The path is quoted because the folder may contain spaces.
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) pi = {};
    }
    ~debuggee() {
        if (!pi.hProcess) return;
        // Termination comes before the event loop: the exit event that ends the loop arrives only
        // once the process is on its way out.
        TerminateProcess(pi.hProcess, 1);
        // A debugger must see its debuggee out, or the process lingers.
        for (DEBUG_EVENT ev{}; debugged && WaitForDebugEvent(&ev, 10000);) {
            // The file handles that come with process and DLL events belong to the debugger, which
            // has to close them.
            if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
            // Checked after ContinueDebugEvent, so the exit event is acknowledged too. Without the
            // break the loop would wait another 10 s for an event that is not coming.
            if (ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
        }
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
};

TEST(System, DebuggerOnTheGameAndHostFacts) {
    for (bool underDebugger : {true, false}) {
        // Destroyed at the end of each round, so the debugged process is gone before the suspended
        // one starts.
        debuggee game(underDebugger);
        ASSERT_NE(game.pi.hProcess, nullptr) << GetLastError();
        winPlatform p;
        report r = p.runChecks({"system"}, game.pi.dwProcessId);
        ASSERT_TRUE(r.System);
        // First that the fact could be read at all, then its value: in the second round the answer
        // has to be a definite false, not an absent one.
        ASSERT_TRUE(r.System->GameDebugger) << underDebugger;
        EXPECT_EQ(*r.System->GameDebugger, underDebugger);
        // Wine has no kernel debugger, no TPM and no firmware variables; what it gives
        // must say so rather than claim a protection that is not there.
        EXPECT_NE(r.System->KernelDebugger, std::optional<bool>{true});
        EXPECT_NE(r.System->TPM2, std::optional<bool>{true});
        EXPECT_NE(r.System->SecureBoot, std::optional<bool>{true});
    }
    // Without the game the debugger fact is not read at all.
    winPlatform p;
    report r = p.runChecks({"system"}, 0);
    ASSERT_TRUE(r.System);
    EXPECT_FALSE(r.System->GameDebugger);
    std::printf("system: %s\n", toJSON(*r.System).c_str());
}

TEST(Drivers, ServicePathsFromTheRegistryAreTheManagers) {
    auto fromRegistry = runningDriverServices(driverImageSource::registry);
    auto fromManager = runningDriverServices(driverImageSource::serviceManager);
    // Two empty lists would also be equal, so this keeps the comparison below from passing on
    // nothing.
    EXPECT_FALSE(fromRegistry.empty());
    EXPECT_EQ(fromRegistry, fromManager);
}

void setWriteTime(const std::string& path, std::uint64_t ticks) {
    HANDLE f =
        CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // A FILETIME counts 100 ns ticks and is held as two 32-bit halves, low half first. The
    // assertions here leave this helper, not the test that called it.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &ft));
    CloseHandle(f);
}

TEST(Signatures, UnsignedFileAndCacheKeys) {
    tempDir dir;
    std::string f = dir.file("plain.bin");
    ASSERT_TRUE(testing::writeFile(f, "no signature here"));
    // Pins the write time so that the test decides when the cache key changes, not the moment of
    // writing.
    setWriteTime(f, 133000000000000000ull);
    // The counters belong to the whole process and other tests move them too, so the checks below
    // compare differences and not absolute values.
    auto before = fileFactStats();
    sigResult r = verifyAuthenticode(f);
    EXPECT_FALSE(r.isSigned);
    EXPECT_TRUE(r.signer.empty());
    EXPECT_EQ(fileFactStats().verified, before.verified + 1);
    // Same file, other case: the same entry.
    std::string upper = narrow(std::wstring(widen(f)));
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    (void)verifyAuthenticode(f);
    (void)verifyAuthenticode(upper);
    EXPECT_EQ(fileFactStats().verified, before.verified + 1);
    EXPECT_EQ(fileSHA256(f), hexLower(sha256("no signature here")));
    EXPECT_EQ(fileSHA256(upper), hexLower(sha256("no signature here")));
    EXPECT_EQ(fileFactStats().hashed, before.hashed + 1);
    // Another size, then another time: new versions of the file.
    ASSERT_TRUE(testing::writeFile(f, "no signature here either"));
    // The time is put back, so the size alone differs: 17 bytes before, 24 now.
    setWriteTime(f, 133000000000000000ull);
    (void)verifyAuthenticode(f);
    EXPECT_EQ(fileFactStats().verified, before.verified + 2);
    // One tick later, 100 ns, with the size unchanged: the smallest change of time must already
    // count as a new version, also when asked through the other spelling of the path.
    setWriteTime(f, 133000000000000001ull);
    (void)verifyAuthenticode(upper);
    EXPECT_EQ(fileFactStats().verified, before.verified + 3);
}

TEST(Signatures, MissingFileIsNotCached) {
    tempDir dir;
    std::string f = dir.file("later.bin");
    auto before = fileFactStats();
    EXPECT_FALSE(verifyAuthenticode(f).isSigned);
    EXPECT_EQ(fileSHA256(f), "");
    auto after = fileFactStats();
    EXPECT_EQ(after.verified, before.verified);
    EXPECT_EQ(after.hashed, before.hashed);
    // The entry counts show that the failure itself was not stored. A stored "missing" would hide
    // the file that is written next.
    EXPECT_EQ(after.sigEntries, before.sigEntries);
    EXPECT_EQ(after.hashEntries, before.hashEntries);
    ASSERT_TRUE(testing::writeFile(f, "abc"));
    EXPECT_FALSE(verifyAuthenticode(f).isSigned);
    EXPECT_EQ(fileSHA256(f), hexLower(sha256("abc")));
    EXPECT_EQ(fileFactStats().verified, before.verified + 1);
}

TEST(Signatures, WineBuiltinDllsAreUnsigned) {
    // Wine's own DLLs carry no Authenticode signature and Wine has no system catalogs.
    std::string k32 = windowsDir() + "\\system32\\kernel32.dll";
    sigResult r = verifyAuthenticode(k32);
    EXPECT_FALSE(r.isSigned);
    EXPECT_FALSE(verifyCatalog(k32).isSigned);
    EXPECT_TRUE(isHex(fileSHA256(k32), 64));
}

TEST(Digests, EmptyLargeAndReplacedFiles) {
    tempDir dir;
    std::string empty = dir.file("empty.bin");
    ASSERT_TRUE(testing::writeFile(empty, ""));
    // The digest of zero bytes, which must stay distinct from the empty string returned for a file
    // that cannot be read.
    EXPECT_EQ(fileSHA256(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Larger than the read buffer many times over, so it is streamed in pieces.
    std::string big(24u << 20, '\0');
    // The content varies over the whole 24 MiB, so a piece that is skipped, repeated or read out
    // of order changes the digest; uniform bytes would hide a swap.
    for (std::size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string bigFile = dir.file("big.bin");
    ASSERT_TRUE(testing::writeFile(bigFile, big));
    auto before = fileFactStats();
    EXPECT_EQ(fileSHA256(bigFile), hexLower(sha256(big)));
    EXPECT_EQ(fileSHA256(bigFile), hexLower(sha256(big)));
    EXPECT_EQ(fileFactStats().hashed, before.hashed + 1);

    // Same size and time with other content keeps the old digest.
    std::string f = dir.file("same.bin");
    ASSERT_TRUE(testing::writeFile(f, "aaaa"));
    setWriteTime(f, 132000000000000000ull);
    std::string first = fileSHA256(f);
    ASSERT_TRUE(testing::writeFile(f, "bbbb"));
    setWriteTime(f, 132000000000000000ull);
    EXPECT_EQ(fileSHA256(f), first);
}

// DER of one ASN.1 element.
std::vector<BYTE> der(BYTE tag, std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    // The length in the short form, or in two bytes (the elements here stay under 64 KiB).
    std::vector<BYTE> head =
        v.size() < 0x80 ? std::vector<BYTE>{tag, static_cast<BYTE>(v.size())}
                        : std::vector<BYTE>{tag, 0x82, static_cast<BYTE>(v.size() >> 8), static_cast<BYTE>(v.size())};
    head.insert(head.end(), v.begin(), v.end());
    return head;
}

// Embeds an Authenticode signature of a throw-away self-signed certificate in the PE file
// `path`, claiming `digest` (SHA-256 or SHA-1 by its size) as the image's digest, and returns
// what WinVerifyTrust then says of the file: TRUST_E_BAD_DIGEST when the digest is not the one
// the system computes over the image, the untrusted root otherwise.
LONG signAndVerify(const std::string& path, std::span<const std::uint8_t> digest) {
    // Results from -1 to -7 tell which step failed. None of them equals a trust code the tests
    // expect, so a failed preparation cannot pass for a verdict.
    HCRYPTPROV prov = 0;
    // CRYPT_VERIFYCONTEXT keeps the key out of any stored container, so nothing stays on the
    // machine after the release. This provider type is needed for SHA-256.
    if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return -1;
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags carry the key length, here 1024 bits.
    if (!CryptGenKey(prov, AT_SIGNATURE, 1024u << 16, &key)) return -2;
    BYTE name[128];
    DWORD nameLen = sizeof name;
    if (!CertStrToNameW(X509_ASN_ENCODING, L"CN=Veltrano prueba", CERT_X500_NAME_STR, nullptr, name, &nameLen, nullptr))
        return -3;
    CERT_NAME_BLOB subject{nameLen, name};
    PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(prov, &subject, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!cert) return -4;
    // SpcIndirectDataContent: SpcPeImageData, then the DigestInfo.
    const bool sha1 = digest.size() == 20;
    const std::vector<BYTE> peImageData{0x2b, 6, 1, 4, 1, 0x82, 0x37, 2, 1, 0x0f};
    const std::vector<BYTE> algorithm =
        sha1 ? std::vector<BYTE>{0x2b, 0x0e, 3, 2, 0x1a} : std::vector<BYTE>{0x60, 0x86, 0x48, 1, 0x65, 3, 4, 2, 1};
    // The digest is embedded exactly as claimed, right or wrong, and the message is then signed
    // properly. A bad digest verdict can therefore come only from comparing it with the image.
    auto content = der(
        0x30, {der(0x30, {der(0x06, {peImageData}),
                          der(0x30, {der(0x03, {std::vector<BYTE>{0x00}}), der(0xa0, {der(0xa2, {der(0x80, {})})})})}),
               der(0x30, {der(0x30, {der(0x06, {algorithm}), der(0x05, {})}),
                          der(0x04, {std::vector<BYTE>(digest.begin(), digest.end())})})});
    CMSG_SIGNER_ENCODE_INFO signer{};
    signer.cbSize = sizeof signer;
    signer.pCertInfo = cert->pCertInfo;
    signer.hCryptProv = prov;
    signer.dwKeySpec = AT_SIGNATURE;
    // This is the hash used for signing the message and is independent of the claimed image
    // digest, so it stays SHA-256 in the SHA-1 case too.
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
    CERT_BLOB certBlob{cert->cbCertEncoded, cert->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    // The certificate travels inside the message so that the verifier can find the signer's key
    // without any certificate store.
    info.cCertEncoded = 1;
    info.rgCertEncoded = &certBlob;
    HCRYPTMSG msg = CryptMsgOpenToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CMSG_SIGNED, &info,
                                         const_cast<LPSTR>(SPC_INDIRECT_DATA_OBJID), nullptr);
    DWORD len = 0;
    std::vector<BYTE> p7;
    // The content goes in as one final piece. The first query, with a null buffer, just returns
    // the size for the vector below.
    bool ok = msg && CryptMsgUpdate(msg, content.data(), static_cast<DWORD>(content.size()), TRUE) &&
              CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &len);
    if (ok) {
        p7.resize(len);
        ok = CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, p7.data(), &len);
    }
    // The message is closed before the certificate and provider it uses, and the key before its
    // provider. This comes ahead of the check of ok so that a failed encoding releases them as
    // well.
    if (msg) CryptMsgClose(msg);
    CertFreeCertificateContext(cert);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    if (!ok) return -5;
    // The buffer is padded to a multiple of 8, so 1001 bytes of signature take 1008, while
    // dwLength below keeps the length without padding.
    std::vector<BYTE> blob(offsetof(WIN_CERTIFICATE, bCertificate) + ((len + 7) & ~7u), 0);
    auto* wc = reinterpret_cast<WIN_CERTIFICATE*>(blob.data());
    wc->dwLength = static_cast<DWORD>(offsetof(WIN_CERTIFICATE, bCertificate) + len);
    wc->wRevision = WIN_CERT_REVISION_2_0;
    wc->wCertificateType = WIN_CERT_TYPE_PKCS_SIGNED_DATA;
    std::memcpy(wc->bCertificate, p7.data(), len);
    // Opened without sharing and closed before WinVerifyTrust, which has to open the file itself.
    HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -6;
    DWORD index = 0;
    ok = ImageAddCertificate(f, wc, &index);
    CloseHandle(f);
    if (!ok) return -7;

    std::wstring w = widen(path);
    WINTRUST_FILE_INFO fi{};
    fi.cbStruct = sizeof fi;
    // WinVerifyTrust gets just the pointer, so w has to outlive both calls below.
    fi.pcwszFilePath = w.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fi;
    // Verifying leaves state attached to data. The second call, with the same structure and the
    // close action, frees it, and the verdict is saved in r before that.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG r = WinVerifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)WinVerifyTrust(nullptr, &action, &data);
    return r;
}

TEST(Digests, CatalogHashesAreTheAuthenticodeDigestOfAPEAndTheContentOfOtherFiles) {
    tempDir dir;
    std::string text = dir.file("plain.txt");
    ASSERT_TRUE(testing::writeFile(text, "abc"));
    auto plain = catalogDigests(text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(hexLower(plain->sha256), hexLower(sha256("abc")));
    EXPECT_EQ(hexLower(plain->sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_FALSE(catalogDigests(dir.file("missing.dll")).has_value());

    // PE images: the system's own check of an embedded signature (WinVerifyTrust computes the
    // image's digest itself and compares) accepts the digests for the unsigned file, and
    // refuses the digest of the whole file. A signature whose certificate table the system
    // added must not change the digests.
    struct peCase {
        std::string source;
        bool withTail;  // bytes after the last section, which the digest covers
    };
    for (const peCase& c : {peCase{testing::exeDir() + "testgame\\vtmod_a.dll", false},
                            peCase{testing::exeDir() + "testgame\\cs2.exe", true}}) {
        SCOPED_TRACE(c.source);
        std::string bytes = testing::readFile(c.source);
        ASSERT_GT(bytes.size(), 1024u);
        if (c.withTail) bytes += "trailing bytes";
        // Padding comes before the unsigned copy is written and digested. If the padding were
        // added while signing, the signed copies would contain bytes that the first digests never
        // covered.
        bytes.resize((bytes.size() + 7) & ~std::size_t{7}, '\0');  // the certificate table starts aligned
        std::string unsignedCopy = dir.file("unsigned.bin");
        ASSERT_TRUE(testing::writeFile(unsignedCopy, bytes));
        auto d = catalogDigests(unsignedCopy);
        ASSERT_TRUE(d.has_value());
        // For a PE image the catalog digest leaves out parts that signing changes, so it cannot
        // equal the digest of the whole file.
        EXPECT_NE(hexLower(d->sha256), hexLower(sha256(bytes)));
        struct signing {
            const char* name;
            std::vector<std::uint8_t> claimed;
            LONG expect;
        };
        const digest256 whole = sha256(bytes);
        // Ending at the untrusted root is the good outcome: the digest was accepted and just the
        // throw-away certificate was refused. The digest of the whole file has to fail earlier, at
        // the comparison.
        for (const signing& s : {signing{"sha256", {d->sha256.begin(), d->sha256.end()}, CERT_E_UNTRUSTEDROOT},
                                 signing{"sha1", {d->sha1.begin(), d->sha1.end()}, CERT_E_UNTRUSTEDROOT},
                                 signing{"contenido", {whole.begin(), whole.end()}, TRUST_E_BAD_DIGEST}}) {
            SCOPED_TRACE(s.name);
            std::string copy = dir.file(std::string("signed_") + s.name + ".bin");
            // Each signing starts from the unsigned bytes, because signAndVerify adds its
            // certificate to the file it is given.
            ASSERT_TRUE(testing::writeFile(copy, bytes));
            EXPECT_EQ(signAndVerify(copy, s.claimed), s.expect);
            auto after = catalogDigests(copy);
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(hexLower(after->sha256), hexLower(d->sha256));
            EXPECT_EQ(hexLower(after->sha1), hexLower(d->sha1));
        }
    }
}

TEST(Digests, AFileWithoutAnEmbeddedSignatureIsReadOnceForBothFacts) {
    // Where the catalogs are looked up by our own digests, that lookup and fileSHA256 share one
    // read of the file; where nothing is looked up (Wine 8: no CryptCATAdminCalcHashFromFileHandle2
    // and no catalogs) or the system hashes for the lookup, only fileSHA256 reads it here.
    tempDir dir;
    // A fresh copy in a new folder has no cache entries yet, so the reads counted below are all
    // caused by this test.
    std::string f = dir.file("module.dll");
    ASSERT_TRUE(testing::writeFile(f, testing::readFile(testing::exeDir() + "testgame\\vtmod_b.dll")));
    auto before = fileFactStats();
    EXPECT_FALSE(verifyAuthenticode(f).isSigned);
    EXPECT_EQ(fileSHA256(f), hexLower(sha256(testing::readFile(f))));
    EXPECT_EQ(fileFactStats().hashed, before.hashed + 1);

    // Both facts at once give the same, with one read, and then come from the caches.
    std::string g = dir.file("other.dll");
    ASSERT_TRUE(testing::writeFile(g, testing::readFile(testing::exeDir() + "testgame\\vtmod_a.dll")));
    before = fileFactStats();
    fileFacts facts = signatureAndDigest(g);
    EXPECT_FALSE(facts.sig.isSigned);
    EXPECT_EQ(facts.sha256, hexLower(sha256(testing::readFile(g))));
    EXPECT_EQ(signatureAndDigest(g).sha256, facts.sha256);
    // The combined call and the separate one must share their entries: this request adds no read,
    // as the counters below confirm.
    EXPECT_EQ(fileSHA256(g), facts.sha256);
    auto after = fileFactStats();
    EXPECT_EQ(after.hashed, before.hashed + 1);
    EXPECT_EQ(after.verified, before.verified + 1);
    EXPECT_EQ(signatureAndDigest(dir.file("missing.dll")).sha256, "");
}

// A platform whose report lacks one of the essential results.
struct cannedPlatform : platform {
    report canned;
    std::optional<bool> dmaProtection() override { return {}; }
    gameProcess game() override { return {}; }
    std::string hwid() override { return {}; }
    report runChecks(const std::vector<std::string>& names, std::uint32_t pid) override {
        EXPECT_EQ(names, allNames);
        EXPECT_EQ(pid, 0u);
        return canned;
    }
};

TEST(Selftest, RealChecksPassWithoutTheGame) {
    tempDir dir;
    std::string out = dir.file("selftest.json");
    // The old content is longer than the result, so anything left over from it would show in the
    // exact comparison below.
    ASSERT_TRUE(testing::writeFile(out, std::string(500, 'x')));  // truncated, not appended
    EXPECT_EQ(runSelftest(out), 0);
    EXPECT_EQ(testing::readFile(out), "{\n  \"ok\": true,\n  \"version\": \"0.1.0\"\n}");
}

TEST(Selftest, OutcomesAndExitCodes) {
    tempDir dir;
    cannedPlatform p;
    p.canned.ProcessHashes = {std::string(64, 'a')};
    p.canned.Drivers = {{"d.sys", "C:\\d.sys", true, "", ""}};
    std::string out = dir.file("out.json");
    EXPECT_EQ(runSelftest(out, p), 1);  // no system section
    EXPECT_EQ(testing::readFile(out), "{\n  \"ok\": false,\n  \"version\": \"0.1.0\"\n}");
    // A default section is enough: what counts is that it is present, not which facts it holds.
    p.canned.System = systemInfo{};
    // The outcome file must stay the same with a module in the report: it carries the verdict and
    // version, not what the checks found.
    p.canned.Modules = {{"secret.dll", "C:\\secret.dll", false, "", ""}};
    EXPECT_EQ(runSelftest(out, p), 0);
    EXPECT_EQ(testing::readFile(out), "{\n  \"ok\": true,\n  \"version\": \"0.1.0\"\n}");
    p.canned.Drivers.clear();
    EXPECT_EQ(runSelftest(out, p), 1);

    std::string missing = dir.file("no-such-folder\\out.json");
    // Code 2 means the outcome could not be written. It takes precedence here, since the cleared
    // drivers alone would have given 1.
    EXPECT_EQ(runSelftest(missing, p), 2);
    EXPECT_EQ(GetFileAttributesW(widen(missing).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(runSelftest("", p), 2);
    EXPECT_EQ(runSelftest(dir.path(), p), 2);  // a folder, not a file
}

}  // namespace
}  // namespace vt
