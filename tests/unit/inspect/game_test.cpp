// The checks against the test game (tests/fixtures) running under Wine with a display of
// its own: game detection, the module list, a handle held by a helper, windows lying over
// the game's window and code changed in the game's memory.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.hpp"
#include "inspect/pe.hpp"
#include "inspect/scan_windows.hpp"
#include "inspect/sign_windows.hpp"
#include "test_util.hpp"
#include "tinype.hpp"
#include "reference_windows.hpp"

namespace vt {
namespace {

using testing::child;
using testing::exeDir;

const std::string gameExe = exeDir() + "testgame\\cs2.exe";
const std::string capsExe = exeDir() + "testgame_caps\\CS2.EXE";
const std::string installedExe = exeDir() + "testgame_install\\game\\bin\\win64\\cs2.exe";

// The test game with its window at 100,100, 400 x 300; fill is the address of the never
// executed int3 run inside vtmod_a.dll's code.
struct runningGame {
    child proc;
    std::uint64_t fill = 0;
    std::uint64_t hwnd = 0;
    explicit runningGame(const std::string& exe = gameExe, const std::string& args = "100 100 400 300")
        : proc(exe, args) {
        std::string line = proc.readLine();
        unsigned long long f = 0, w = 0;
        if (std::sscanf(line.c_str(), "ready %llx %llx", &f, &w) == 2) {
            fill = f;
            hwnd = w;
        }
        ADD_FAILURE_IF_NOT_READY(line);
    }
    static void ADD_FAILURE_IF_NOT_READY(const std::string& line) {
        if (line.rfind("ready ", 0) != 0) ADD_FAILURE() << "the test game did not start: '" << line << "'";
    }
};

const gameModule* findModule(const std::vector<gameModule>& mods, const std::string& name) {
    for (const auto& m : mods)
        if (equalFoldAscii(baseName(m.path), name)) return &m;
    return nullptr;
}

TEST(Game, FoundByName) {
    winPlatform p;
    EXPECT_FALSE(p.game().running);
    {
        runningGame g;
        auto found = p.game();
        EXPECT_TRUE(found.running);
        EXPECT_EQ(found.pid, g.proc.pid());
    }
    {
        runningGame g(capsExe);  // CS2.EXE in capitals is the game too
        auto found = p.game();
        EXPECT_TRUE(found.running);
        EXPECT_EQ(found.pid, g.proc.pid());
    }
}

TEST(Game, TwoGamesFirstInSnapshotOrder) {
    runningGame lower;
    runningGame upper(capsExe);
    auto procs = reference::toolhelpProcesses();
    ASSERT_TRUE(procs);
    std::uint32_t first = 0;
    for (const auto& e : *procs) {
        if (equalFoldAscii(e.name, "cs2.exe")) {
            first = e.pid;
            break;
        }
    }
    EXPECT_TRUE(first == lower.proc.pid() || first == upper.proc.pid());
    winPlatform p;
    EXPECT_EQ(p.game().pid, first);
}

// Position of a pid in the platform's process list; -1 when absent.
long positionOf(winPlatform& p, std::uint32_t pid) {
    auto list = p.listProcesses();
    if (!list) return -1;
    for (std::size_t i = 0; i < list->size(); i++)
        if ((*list)[i].pid == pid) return static_cast<long>(i);
    return -1;
}

TEST(Game, NamesakeStartedFirstIsNotTheGame) {
    const std::string noWindow;  // the test game without arguments shows no window
    struct tc {
        const char* what;
        std::string decoyExe, decoyArgs, gameExe, gameArgs;
    } cases[] = {
        {"the game in its install layout", gameExe, noWindow, installedExe, noWindow},
        {"its layout outweighs the decoy's window", gameExe, "600 400 100 100", installedExe, noWindow},
        {"no layout: the one with a window", gameExe, noWindow, capsExe, "100 100 400 300"},
    };
    for (const auto& c : cases) {
        runningGame decoy(c.decoyExe, c.decoyArgs);
        runningGame game(c.gameExe, c.gameArgs);
        winPlatform p;
        // The decoy comes first in the snapshot, where taking the first would take it.
        ASSERT_LT(positionOf(p, decoy.proc.pid()), positionOf(p, game.proc.pid())) << c.what;
        auto found = p.game();
        EXPECT_TRUE(found.running) << c.what;
        EXPECT_EQ(found.pid, game.proc.pid()) << c.what;
    }
}

TEST(Game, ModuleSnapshotGivesTheLoadersFacts) {
    runningGame g;
    auto fast = enumGameModules(g.proc.pid());
    auto slow = reference::modulesOneByOne(g.proc.pid());
    ASSERT_TRUE(fast && slow);
    ASSERT_EQ(fast->size(), slow->size());
    for (std::size_t i = 0; i < fast->size(); i++) {
        EXPECT_EQ((*fast)[i].path, (*slow)[i].path) << i;
        EXPECT_EQ((*fast)[i].base, (*slow)[i].base) << (*slow)[i].path;
        EXPECT_EQ((*fast)[i].size, (*slow)[i].size) << (*slow)[i].path;
    }
    EXPECT_FALSE(enumGameModules(0x7ffffffc));  // no such process
}

TEST(Game, ModulesInLoadOrderWithFacts) {
    runningGame g;
    winPlatform p;
    auto mods = p.listGameModules(g.proc.pid());
    ASSERT_TRUE(mods) << mods.error().message();
    ASSERT_GE(mods->size(), 3u);
    EXPECT_TRUE(equalFoldAscii(baseName((*mods)[0].path), "cs2.exe")) << (*mods)[0].path;
    auto ia = std::find_if(mods->begin(), mods->end(),
                           [](auto& m) { return equalFoldAscii(baseName(m.path), "vtmod_a.dll"); });
    auto ib = std::find_if(mods->begin(), mods->end(),
                           [](auto& m) { return equalFoldAscii(baseName(m.path), "vtmod_b.dll"); });
    ASSERT_NE(ia, mods->end());
    ASSERT_NE(ib, mods->end());
    EXPECT_LT(ia, ib);
    // Both modules prefer the same base, so the second one was relocated.
    EXPECT_NE(ia->base, ib->base);

    report r = p.runChecks({"modules"}, g.proc.pid());
    ASSERT_EQ(r.Modules.size(), mods->size());
    for (std::size_t i = 0; i < mods->size(); i++) {
        EXPECT_EQ(r.Modules[i].Path, (*mods)[i].path);
        EXPECT_EQ(r.Modules[i].Name, baseName((*mods)[i].path));
        // Nothing Wine loads is signed (its own DLLs included).
        EXPECT_FALSE(r.Modules[i].Signed);
        EXPECT_TRUE(r.Modules[i].Signer.empty());
    }
    EXPECT_EQ(r.Modules[ia - mods->begin()].SHA256, fileSHA256(exeDir() + "testgame\\vtmod_a.dll"));
    EXPECT_EQ(r.Modules[ia - mods->begin()].SHA256.size(), 64u);
}

TEST(Game, HandlesHeldByHelpers) {
    runningGame g;
    // Two handles whose rights are combined, and a helper whose only handle grants nothing
    // that reads or changes the game (not reported).
    child holder(exeDir() + "vt_holder.exe", strf("%lu %lx %lx", g.proc.pid(), static_cast<DWORD>(PROCESS_VM_READ),
                                                  static_cast<DWORD>(PROCESS_QUERY_INFORMATION | SYNCHRONIZE)));
    child idle(exeDir() + "vt_holder.exe",
               strf("%lu %lx", g.proc.pid(), static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE)));
    ASSERT_EQ(holder.readLine().rfind("ready", 0), 0u);
    ASSERT_EQ(idle.readLine().rfind("ready", 0), 0u);
    winPlatform p;
    report r = p.runChecks({"handles"}, g.proc.pid());
    EXPECT_TRUE(r.Unavailable.empty());
    auto it =
        std::find_if(r.Handles.begin(), r.Handles.end(), [&](const handleInfo& h) { return h.PID == holder.pid(); });
    ASSERT_NE(it, r.Handles.end()) << toJSON(r);
    const DWORD both = PROCESS_VM_READ | PROCESS_QUERY_INFORMATION | SYNCHRONIZE;
    EXPECT_EQ(it->Access & both, both);
    EXPECT_EQ(it->Process, "vt_holder.exe");
    EXPECT_TRUE(equalFoldAscii(it->Path, exeDir() + "vt_holder.exe")) << it->Path;
    EXPECT_FALSE(it->Signed);
    EXPECT_TRUE(it->Signer.empty());
    for (const auto& h : r.Handles) {
        EXPECT_NE(h.PID, idle.pid());
        // This process started the game and holds a handle to it, but is never reported.
        EXPECT_NE(h.PID, GetCurrentProcessId());
        EXPECT_NE(h.PID, g.proc.pid());
    }
}

TEST(Game, OverlaysByCoverShare) {
    runningGame g;
    ASSERT_NE(g.hwnd, 0u) << "the test game has no window (no display?)";
    const DWORD ex = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT;
    // Over the game's 400 x 300 at 100,100: 100 x 150 is 12.5 %, written 13; 200 x 150 is 25 %.
    child small(exeDir() + "vt_overlay.exe", strf("100 100 100 150 %lx", ex));
    child large(exeDir() + "vt_overlay.exe", strf("0 0 300 250 %lx", static_cast<DWORD>(WS_EX_TOPMOST)));
    child away(exeDir() + "vt_overlay.exe", strf("700 500 100 100 %lx", static_cast<DWORD>(WS_EX_TOPMOST)));
    // One process with two windows: the one that covers more (50 %) gives the entry.
    const DWORD exBig = WS_EX_TOPMOST | WS_EX_NOACTIVATE;
    child both(exeDir() + "vt_overlay.exe", strf("450 350 100 100 %lx 300 100 200 300 %lx", ex, exBig));
    for (child* c : {&small, &large, &away, &both}) ASSERT_EQ(c->readLine().rfind("ready", 0), 0u);
    winPlatform p;
    report r = p.runChecks({"overlays"}, g.proc.pid());
    ASSERT_EQ(r.Overlays.size(), 3u) << toJSON(r);
    EXPECT_EQ(r.Overlays[0].PID, both.pid());
    EXPECT_EQ(r.Overlays[0].CoverPct, 50);
    EXPECT_EQ(r.Overlays[0].ExStyle & exBig, exBig);
    EXPECT_EQ(r.Overlays[1].PID, large.pid());
    EXPECT_EQ(r.Overlays[1].CoverPct, 25);
    EXPECT_EQ(r.Overlays[2].PID, small.pid());
    EXPECT_EQ(r.Overlays[2].CoverPct, 13);
    EXPECT_EQ(r.Overlays[2].ExStyle & ex, ex);
    EXPECT_EQ(r.Overlays[2].Process, "vt_overlay.exe");
    EXPECT_FALSE(r.Overlays[2].Path.empty());
    EXPECT_FALSE(r.Overlays[2].Signed);
}

TEST(Game, IntegrityCountsPatchedBlocks) {
    runningGame g;
    ASSERT_NE(g.fill, 0u);
    winPlatform p;
    p.integrityModules = {"VTMOD_A.DLL", "missing.dll", "vtmod_b.dll"};
    report before = p.runChecks({"integrity"}, g.proc.pid());
    ASSERT_EQ(before.Integrity.size(), 2u) << toJSON(before);
    EXPECT_EQ(before.Integrity[0].Module, "VTMOD_A.DLL");
    EXPECT_EQ(before.Integrity[1].Module, "vtmod_b.dll");
    for (const auto& e : before.Integrity) {
        EXPECT_TRUE(e.OK) << toJSON(before);
        EXPECT_EQ(e.MismatchedBlocks, 0);
        EXPECT_EQ(e.TotalBlocks, 6);  // .text of 0x53c8 bytes in 4 KiB blocks
        EXPECT_TRUE(e.Reason.empty());
    }

    // Change one byte in two different blocks of vtmod_a's code.
    HANDLE h = OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_VM_READ, FALSE, g.proc.pid());
    ASSERT_NE(h, nullptr);
    for (std::uint64_t at : {g.fill + 100, g.fill + 100 + 8192}) {
        auto* addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(at));
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtectEx(h, addr, 1, PAGE_EXECUTE_READWRITE, &old));
        const std::uint8_t nop = 0x90;
        SIZE_T wrote = 0;
        ASSERT_TRUE(WriteProcessMemory(h, addr, &nop, 1, &wrote));
        VirtualProtectEx(h, addr, 1, old, &old);
    }
    CloseHandle(h);

    report after = p.runChecks({"integrity"}, g.proc.pid());
    ASSERT_EQ(after.Integrity.size(), 2u);
    EXPECT_FALSE(after.Integrity[0].OK);
    EXPECT_EQ(after.Integrity[0].MismatchedBlocks, 2);
    EXPECT_EQ(after.Integrity[0].TotalBlocks, 6);
    EXPECT_TRUE(after.Integrity[1].OK);
    EXPECT_EQ(after.Integrity[1].MismatchedBlocks, 0);
}

std::size_t peakWorkingSet() {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c) ? c.PeakWorkingSetSize : 0;
}

TEST(Game, IntegrityReasons) {
    runningGame g;
    auto mods = enumGameModules(g.proc.pid());
    ASSERT_TRUE(mods);
    const gameModule* a = findModule(*mods, "vtmod_a.dll");
    ASSERT_NE(a, nullptr);
    HANDLE h = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, g.proc.pid());
    ASSERT_NE(h, nullptr);
    testing::tempDir dir;
    gameModule m = *a;
    m.path = dir.file("gone.dll");
    integrityInfo e = compareModule(h, m, "gone.dll");
    EXPECT_EQ(e.Reason, integrityReasonFile);
    EXPECT_FALSE(e.OK);
    EXPECT_EQ(e.TotalBlocks, 0);
    m.path = dir.file("text.dll");
    ASSERT_TRUE(testing::writeFile(m.path, std::string(4096, 'x')));
    e = compareModule(h, m, "text.dll");
    EXPECT_EQ(e.Reason.rfind("formato PE no válido", 0), 0u) << e.Reason;
    EXPECT_EQ(e.MismatchedBlocks, 0);
    // A handle that may not read the game's memory. (Wine reads released memory of another
    // process as zeros instead of failing, so an unmapped address would not do here.)
    HANDLE noRead = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, g.proc.pid());
    ASSERT_NE(noRead, nullptr);
    e = compareModule(noRead, *a, "vtmod_a.dll");
    EXPECT_EQ(e.Reason, integrityReasonMemory);
    EXPECT_FALSE(e.OK);
    EXPECT_EQ(e.TotalBlocks, 0);
    CloseHandle(noRead);

    // A 1,536-byte module file whose code section claims 511 MiB and whose SizeOfImage
    // claims 512 MiB, standing in for vtmod_a.dll as the game loaded it (a few pages): the
    // headers are refused before anything of that size is allocated.
    ASSERT_LT(a->size, 64u << 20);
    auto crafted = testing::tinyPE(true);
    testing::putLE(crafted, testing::tinyText + 8, 511u << 20, 4);
    testing::putLE(crafted, testing::tinySizeOfImage, 512u << 20, 4);
    // .reloc past the claimed code: sections that share addresses would be refused earlier.
    testing::putLE(crafted, testing::tinyReloc + 12, 0x1000 + (512u << 20), 4);
    m.path = dir.file("crafted.dll");
    ASSERT_TRUE(testing::writeFile(m.path, std::string(crafted.begin(), crafted.end())));
    ASSERT_EQ(crafted.size(), 1536u);
    const std::size_t peakBefore = peakWorkingSet();
    e = compareModule(h, m, "vtmod_a.dll");
    const std::size_t grew = peakWorkingSet() - peakBefore;
    EXPECT_EQ(e.Module, "vtmod_a.dll");
    EXPECT_FALSE(e.OK);
    EXPECT_EQ(e.Reason, "formato PE no válido: sección fuera de la imagen");
    EXPECT_EQ(e.TotalBlocks, 0);
    EXPECT_EQ(e.MismatchedBlocks, 0);
    EXPECT_LT(grew, std::size_t{64} << 20) << "the peak working set grew by " << grew;
    CloseHandle(h);
}

TEST(Game, AllChecksWithTheGame) {
    runningGame g;
    winPlatform p;
    p.integrityModules.push_back("vtmod_a.dll");  // the default list, which has cs2.exe, and one of ours
    auto found = p.game();
    ASSERT_TRUE(found.running);
    report r = p.runChecks({"processes", "modules", "drivers", "system", "integrity", "handles", "overlays", "devices"},
                           found.pid);
    for (const auto& h : hashProcesses({"cs2.exe"}, r.ProcessSalt))
        EXPECT_TRUE(std::binary_search(r.ProcessHashes.begin(), r.ProcessHashes.end(), h));
    EXPECT_FALSE(r.Modules.empty());
    EXPECT_FALSE(r.Drivers.empty());
    ASSERT_TRUE(r.System);
    ASSERT_TRUE(r.System->GameDebugger);
    EXPECT_FALSE(*r.System->GameDebugger);
    ASSERT_EQ(r.Integrity.size(), 2u) << toJSON(r);
    EXPECT_EQ(r.Integrity[0].Module, "cs2.exe");
    EXPECT_EQ(r.Integrity[1].Module, "vtmod_a.dll");
    for (const auto& e : r.Integrity) {
        EXPECT_TRUE(e.OK) << toJSON(r);
        EXPECT_GT(e.TotalBlocks, 0);
    }
    EXPECT_TRUE(r.Unavailable.empty());
    EXPECT_FALSE(r.GameRunning);  // the caller sets it
}

}  // namespace
}  // namespace vt
