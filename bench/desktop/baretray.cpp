// baretray: the least desktop mode costs. A tray icon (one icon drawn in memory, a tooltip
// that follows the heartbeats' outcome) on the main thread's message loop, and on one thread
// of its own the client's heartbeat exchange (bench/console/bare_exchange.hpp) with a fresh
// process list before each heartbeat (NtQuerySystemInformation into one kept buffer, looking
// for the game by name, as the client does). Nothing else. The desktop benchmark runs it
// beside the client.
//   baretray BASE_URL      (e.g. http://127.0.0.1:8787)
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "bench/console/bare_exchange.hpp"

namespace {

constexpr UINT msgTray = WM_APP + 1;
constexpr UINT msgStatus = WM_APP + 2;  // wParam: the last heartbeat's HTTP status

HWND window = nullptr;

// A green disc, 32x32, 32 bits per pixel.
HICON makeIcon() {
    std::vector<DWORD> color(32 * 32);
    std::vector<BYTE> mask(32 * 32 / 8, 0);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const int dx = x - 16, dy = y - 16;
            color[y * 32 + x] = dx * dx + dy * dy <= 196 ? 0xFF22C55Eu : 0;
        }
    return CreateIcon(GetModuleHandleW(nullptr), 32, 32, 1, 32, mask.data(), reinterpret_cast<BYTE*>(color.data()));
}

void notify(DWORD what, const wchar_t* tip) {
    static HICON icon = makeIcon();
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = 1;
    nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | NIF_ICON;
    nid.uCallbackMessage = msgTray;
    nid.hIcon = icon;
    wcsncpy(nid.szTip, tip, std::size(nid.szTip) - 1);
    Shell_NotifyIconW(what, &nid);
    if (what == NIM_ADD) {
        nid.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &nid);
    }
}

LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    static DWORD shown = ~0u;
    if (msg == msgStatus && wp != shown) {
        shown = static_cast<DWORD>(wp);
        notify(NIM_MODIFY, wp == 200 ? L"Veltrano AC: activo" : L"Veltrano AC: sin conexión");
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
    if (__argc != 2) return 2;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = inst;
    wc.lpszClassName = L"BareTray";
    if (!RegisterClassExW(&wc)) return 1;
    window = CreateWindowExW(0, wc.lpszClassName, L"baretray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
    if (!window) return 1;
    notify(NIM_ADD, L"Veltrano AC");

    std::thread([url = std::wstring(__wargv[1])] {
        std::vector<std::uint8_t> buf;
        bare::run(
            url, [&] { (void)bare::gameRuns(buf); }, [](DWORD status) { PostMessageW(window, msgStatus, status, 0); });
        PostMessageW(window, WM_CLOSE, 0, 0);
    }).detach();

    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}
