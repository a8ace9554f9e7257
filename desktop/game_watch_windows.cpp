// The game watch: SetWinEventHook(..., WINEVENT_OUTOFCONTEXT) delivers, through the message
// queue of the thread that set it, the top-level windows other processes create and show; the
// one whose process image is the game's starts the watch of that process's handle, which the
// tray's loop waits on beside its messages (watchOnTrayLoop). Nothing runs while no window
// comes: no polling. Two hooks, EVENT_OBJECT_CREATE and EVENT_OBJECT_SHOW, not the range between
// them, which holds EVENT_OBJECT_DESTROY: Windows would deliver every window destroyed. Wine 8
// delivers out of context only EVENT_OBJECT_CREATE (neither SHOW nor DESTROY; measured here), so
// that one alone serves there. The end comes from the process handle, not from a window
// destroyed: a game whose window closed while it runs still runs.
#include "desktop/game_watch_windows.hpp"

#include <windows.h>

#include <exception>
#include <string>
#include <utility>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "desktop/tray/tray_windows.hpp"

namespace vt {
namespace {

// The loop's thread only.
struct watchState {
    std::function<void(bool)> onChange;
    uniqueHandle game;  // the game's process while it runs
};
watchState* watch = nullptr;

// A handle to process `pid` when its image is the game's (the name the platform's game()
// looks for), else none.
uniqueHandle gameProcess(DWORD pid) {
    if (pid == 0 || pid == GetCurrentProcessId()) return {};
    uniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!h) return {};
    wchar_t path[MAX_PATH * 2];
    DWORD n = static_cast<DWORD>(std::size(path));
    if (!QueryFullProcessImageNameW(h.get(), 0, path, &n)) return {};
    std::wstring_view p(path, n);
    const auto slash = p.find_last_of(L"\\/");
    const std::wstring_view name = slash == std::wstring_view::npos ? p : p.substr(slash + 1);
    if (!equalFoldAscii(narrow(std::wstring(name)), "cs2.exe")) return {};
    return h;
}

void ended();

// Takes the game's process `h` as the one watched.
void hold(uniqueHandle h) {
    HANDLE raw = h.get();
    watch->game = std::move(h);
    // A process handle stays signalled: it is unwatched first, whatever follows.
    (void)watchOnTrayLoop(raw, [raw] {
        (void)watchOnTrayLoop(raw, {});
        ended();
    });
}

// A visible top-level window of a game process, if any: the game that already runs.
bool findRunningGame() {
    struct found {
        uniqueHandle h;
    } f;
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* seen = reinterpret_cast<found*>(lp);
            if (!IsWindowVisible(w)) return TRUE;
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (uniqueHandle h = gameProcess(pid)) {
                seen->h = std::move(h);
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    if (!f.h) return false;
    hold(std::move(f.h));
    return true;
}

void ended() {
    if (!watch || !watch->game) return;
    watch->game.reset();
    if (!findRunningGame()) watch->onChange(false);
}

void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND w, LONG object, LONG child, DWORD, DWORD) noexcept {
    try {
        if (!watch || watch->game || (event != EVENT_OBJECT_CREATE && event != EVENT_OBJECT_SHOW) ||
            object != OBJID_WINDOW || child != CHILDID_SELF || !w || GetAncestor(w, GA_ROOT) != w)
            return;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        uniqueHandle h = gameProcess(pid);
        if (!h) return;
        hold(std::move(h));
        watch->onChange(true);
    } catch (const std::exception& e) {
        logf("juego: %s", e.what());
    } catch (...) {
        logLine("juego: error inesperado");
    }
}

}  // namespace

bool startGameWatch(std::function<void(bool running)> onChange) {
    if (watch) return true;
    // WINEVENT_SKIPOWNPROCESS: our own windows (menus, the box) are never the game. Both hooks
    // live as long as the process.
    constexpr DWORD flags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
    HWINEVENTHOOK created = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, nullptr, &onEvent, 0, 0, flags);
    HWINEVENTHOOK shown = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, &onEvent, 0, 0, flags);
    if (!created && !shown) {
        logLine("juego: no se puede seguir la ventana del juego; se ve en cada heartbeat");
        return false;
    }
    // Kept for the life of the process, as the hook is.
    watch = new watchState{.onChange = std::move(onChange)};
    if (findRunningGame()) watch->onChange(true);
    return true;
}

}  // namespace vt
