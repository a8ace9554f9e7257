/*
 * Finds windows of other processes that lie above the game's main window. checkOverlays lists the
 * top-level windows in z-order, picks the game's largest one, and looks only at those listed
 * before it. It keeps the widest overlap of each process, then identifies the processes and sorts
 * them by coverage. The helpers decide whether a window is really on screen and where it is.
 */
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <map>

#include "base/sysproc_windows.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/sign_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

namespace {

struct topWindow {
    HWND hwnd;
    DWORD pid;
};

BOOL CALLBACK collect(HWND h, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // lp carries the address of checkOverlays' vector; returning TRUE keeps the enumeration going.
    reinterpret_cast<std::vector<topWindow>*>(lp)->push_back({h, pid});
    return TRUE;
}

// A cloaked window is hidden by the compositor although IsWindowVisible still reports it as
// visible. When the attribute cannot be read, the window counts as not cloaked.
bool cloaked(HWND h) {
    using fn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
    static const auto get = sysProc<fn>(L"dwmapi.dll", "DwmGetWindowAttribute");
    if (!get) return false;
    DWORD v = 0;
    return SUCCEEDED(get(h, DWMWA_CLOAKED, &v, sizeof v)) && v != 0;
}

rect32 rectOf(HWND h) {
    RECT r{};
    // An empty rectangle has no area and overlaps nothing, so a window that vanishes meanwhile
    // drops out by itself.
    if (!GetWindowRect(h, &r)) return {};
    return {r.left, r.top, r.right, r.bottom};
}

bool shown(HWND h) { return IsWindowVisible(h) && !IsIconic(h) && !cloaked(h); }

}  // namespace

std::vector<overlayInfo> checkOverlays(std::uint32_t pid) {
    std::vector<topWindow> wins;  // top-level windows, topmost first (EnumWindows z-order)
    EnumWindows(collect, reinterpret_cast<LPARAM>(&wins));

    // The game's main window: its largest visible unowned top-level window.
    std::size_t gameIdx = wins.size();
    std::int64_t best = 0;
    for (std::size_t i = 0; i < wins.size(); i++) {
        if (wins[i].pid != pid || GetWindow(wins[i].hwnd, GW_OWNER) != nullptr || !shown(wins[i].hwnd)) continue;
        rect32 r = rectOf(wins[i].hwnd);
        std::int64_t area = (std::int64_t{r.right} - r.left) * (std::int64_t{r.bottom} - r.top);
        // Starting from 0, this passes over windows without area; among equals the topmost stays.
        if (area > best) {
            best = area;
            gameIdx = i;
        }
    }
    if (gameIdx == wins.size()) return {};
    const rect32 game = rectOf(wins[gameIdx].hwnd);
    const DWORD self = GetCurrentProcessId();

    struct hit {
        std::uint32_t exStyle;
        std::int64_t cover;
    };
    std::map<DWORD, hit> byProcess;
    // A lower index means higher in the z-order, so only windows above the game are visited.
    for (std::size_t i = 0; i < gameIdx; i++) {
        const auto& w = wins[i];
        if (w.pid == pid || w.pid == self || !shown(w.hwnd)) continue;
        const rect32 o = rectOf(w.hwnd);
        // Any overlap counts, also a sliver whose share rounds to 0 %.
        if (std::max(game.left, o.left) >= std::min(game.right, o.right) ||
            std::max(game.top, o.top) >= std::min(game.bottom, o.bottom))
            continue;
        std::int64_t cover = coverPercent(game, o);
        auto ex = static_cast<std::uint32_t>(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE));
        auto it = byProcess.find(w.pid);
        // Style and share are replaced together, so both describe the same window; on equal shares
        // the upper one stays.
        if (it == byProcess.end() || cover > it->second.cover) byProcess[w.pid] = {ex, cover};
    }

    std::vector<overlayInfo> out;
    for (const auto& [owner, h] : byProcess) {
        overlayInfo o;
        o.PID = owner;
        o.ExStyle = h.exStyle;
        o.CoverPct = h.cover;
        // Identifying after the grouping does this once per process, however many windows it has.
        processImage img = identifyProcess(owner);
        o.Path = std::move(img.path);
        o.Process = std::move(img.name);
        o.Signed = img.isSigned;
        o.Signer = std::move(img.signer);
        out.push_back(std::move(o));
    }
    // Processes with equal shares keep the map's order, by ascending process id.
    std::stable_sort(out.begin(), out.end(),
                     [](const overlayInfo& a, const overlayInfo& b) { return a.CoverPct > b.CoverPct; });
    return out;
}

}  // namespace vt
