// The tray facility over Shell_NotifyIconW.
//
// Fixed facts other programs (and the desktop end-to-end tests) rely on:
//   - the callback window's class is "VeltranoACTray" (trayWindowClass), title "Veltrano AC";
//     it is a hidden top-level window, not a message-only one, because the shell's
//     "TaskbarCreated" broadcast only reaches top-level windows;
//   - the icon's id is 1 (trayIconId) and its callback message WM_APP + 1 (trayCallbackMsg),
//     with NOTIFYICON_VERSION_4 (wParam = anchor x, y; LOWORD(lParam) = event);
//   - a menu item's command id is 1 + its number: items are numbered from 0 in the order they
//     are added, separators not counted. The desktop's menu is thus, without a window:
//     1 status line, 2 pairing, 3 website, 4 start with Windows, 5 licences, 6 quit; with a
//     window every id is one higher (1 opens the window). Posting WM_COMMAND with such an id
//     (HIWORD(wParam) = 0) to the callback window acts like choosing the item; disabled and
//     hidden items ignore it;
//   - a notification is NIM_MODIFY with NIF_INFO alone (NIIF_USER | NIIF_RESPECT_QUIET_TIME, with
//     NIIF_LARGE_ICON and the "APP" icon when the program has it); the one-shot wake of
//     runAfter is the window's timer 1, set only while a wake is armed.
#include "desktop/tray/tray_windows.hpp"

#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"

namespace vt {
namespace {

constexpr wchar_t trayWindowClass[] = L"VeltranoACTray";
constexpr UINT trayIconId = 1;
constexpr UINT trayCallbackMsg = WM_APP + 1;
constexpr UINT msgRefresh = WM_APP + 2;  // apply the stored icon and tooltip
constexpr UINT msgQuit = WM_APP + 3;     // remove the icon and end the loop
constexpr UINT msgNotify = WM_APP + 4;   // show the stored notification
constexpr UINT msgArm = WM_APP + 5;      // arm the one-shot timer for the stored wake
constexpr UINT msgJobs = WM_APP + 6;     // run the queued jobs (runOnTrayLoop)
constexpr UINT_PTR wakeTimerId = 1;
constexpr int firstCommandId = 1;

using uniqueIcon = uniqueOwner<HICON, DestroyIcon>;
using uniqueMenu = uniqueOwner<HMENU, DestroyMenu>;

// Runs `f` (when set); nothing it throws leaves.
void guarded(const std::function<void()>& f) noexcept {
    try {
        if (f) f();
    } catch (const std::exception& e) {
        logf("bandeja: %s", e.what());
    } catch (...) {
        logLine("bandeja: error inesperado");
    }
}

class winTray;

// The loop of the process's tray, for runOnTrayLoop: jobs are taken from the tray's creation
// (the agent may present a pairing code before the loop runs) until its loop ends.
struct loopJobs {
    std::mutex mu;  // guards the fields below
    bool accepting = false;
    HWND window = nullptr;  // while the loop runs
    DWORD thread = 0;
    std::vector<std::function<void()>> queued;
};
loopJobs jobs;
// The tray whose loop runs on this thread, for watchOnTrayLoop.
thread_local winTray* loopTray = nullptr;

class winTray final : public trayFacility {
public:
    // Set at creation, before run; used by the loop's thread only.
    HANDLE wake_ = nullptr;
    std::function<void()> onWake_;
    std::function<void()> onLoopStart_;

    error run(std::function<void()> onReady, std::function<void()> onExit) override;
    void setIcon(int state) override {
        {
            std::lock_guard lk(mu_);
            iconState_ = state >= 0 && state < 4 ? state : 0;
            iconDirty_ = true;
        }
        post(msgRefresh);
    }
    void setTooltip(const std::string& text) override {
        {
            // Every heartbeat brings a status: the shell is only told about real changes.
            std::wstring w = widen(text);
            std::lock_guard lk(mu_);
            if (w == tip_) return;
            tip_ = std::move(w);
        }
        post(msgRefresh);
    }
    int addItem(const std::string& title, const std::string& tooltip) override {
        return add(title, tooltip, false, false);
    }
    int addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
        return add(title, tooltip, true, checked);
    }
    void addSeparator() override {
        std::lock_guard lk(mu_);
        items_.push_back(item{.separator = true});
    }
    void setTitle(int id, const std::string& title) override {
        edit(id, [&](item& it) { it.title = widen(title); });
    }
    void disable(int id) override {
        edit(id, [](item& it) { it.disabled = true; });
    }
    void check(int id) override {
        edit(id, [](item& it) { it.checked = true; });
    }
    void uncheck(int id) override {
        edit(id, [](item& it) { it.checked = false; });
    }
    bool checked(int id) override {
        bool on = false;
        edit(id, [&](item& it) { on = it.checked; });
        return on;
    }
    void show(int id) override {
        edit(id, [](item& it) { it.hidden = false; });
    }
    void hide(int id) override {
        edit(id, [](item& it) { it.hidden = true; });
    }
    void setDefault(int id) override {
        std::lock_guard lk(mu_);
        defaultId_ = id;
    }
    void deliverClicks(std::function<void(int)> handler) override {
        std::lock_guard lk(mu_);
        clickHandler_ = std::move(handler);
    }
    void setPrimaryAction(std::function<void()> f) override {
        std::lock_guard lk(mu_);
        primary_ = std::move(f);
    }
    void notify(const std::string& title, const std::string& text) override {
        {
            std::lock_guard lk(mu_);
            note_ = {widen(title), widen(text)};
        }
        post(msgNotify);
    }
    bool runAfter(std::chrono::milliseconds delay, std::function<void()> f) override {
        {
            std::lock_guard lk(mu_);
            pendingWake_ = std::move(f);
            wakeDelay_ = delay;
        }
        post(msgArm);
        return true;
    }
    // The loop's thread only.
    void watch(HANDLE h, std::function<void()> f) {
        for (auto& w : watched_)
            if (w.first == h) {
                w.second = std::move(f);
                return;
            }
        watched_.emplace_back(h, std::move(f));
    }
    void unwatch(HANDLE h) {
        std::erase_if(watched_, [h](const auto& w) { return w.first == h; });
    }

    void quit() override {
        HWND h = nullptr;
        {
            std::lock_guard lk(mu_);
            quitting_ = true;
            h = hwnd_;
        }
        if (h) PostMessageW(h, msgQuit, 0, 0);
    }

private:
    struct item {
        int id = -1;
        std::wstring title;
        std::string tooltip;  // kept; Win32 menus show no per-item tooltip
        bool checkItem = false, checked = false, disabled = false, hidden = false, separator = false;
    };

    int add(const std::string& title, const std::string& tooltip, bool checkItem, bool checked) {
        std::lock_guard lk(mu_);
        item it{.id = nextId_++, .title = widen(title), .tooltip = tooltip, .checkItem = checkItem, .checked = checked};
        items_.push_back(std::move(it));
        return items_.back().id;
    }
    template <class F>
    void edit(int id, F&& f) {
        std::lock_guard lk(mu_);
        for (auto& it : items_)
            if (!it.separator && it.id == id) return f(it);
    }
    void post(UINT msg) {
        HWND h = nullptr;
        {
            std::lock_guard lk(mu_);
            h = hwnd_;
        }
        if (h) PostMessageW(h, msg, 0, 0);
    }

    static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) noexcept;
    LRESULT handle(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    void notify(DWORD what);
    void refresh();
    void showNote();
    void arm();
    void fire();
    // A menu opened by a primary click (`primary`) that the second click of a double click
    // dismissed is opened again.
    void showMenu(int x, int y, bool primary);
    [[nodiscard]] uniqueMenu buildMenu(HWND& owner);
    void command(int cmd);
    void runJobs();
    // One message: keys go to a dialog of this thread first (its Tab, Enter and Escape).
    static void dispatch(MSG& m);

    std::mutex mu_;  // guards the fields up to hwnd_
    std::vector<item> items_;
    int nextId_ = 0;
    int defaultId_ = -1;
    int iconState_ = 0;
    bool iconDirty_ = false;
    std::wstring tip_;
    std::function<void()> primary_;
    bool quitting_ = false;
    std::optional<std::pair<std::wstring, std::wstring>> note_;  // title and text not yet shown
    std::function<void()> pendingWake_;                          // the one-shot wake, when armed
    std::chrono::milliseconds wakeDelay_{0};
    std::function<void(int)> clickHandler_;  // guarded by mu_
    bool handlingClick_ = false;             // the loop's thread only
    HWND hwnd_ = nullptr;

    // The window's thread only.
    std::array<uniqueIcon, 4> stateIcons_;  // loaded on first use
    HICON icon_ = nullptr;                  // the one shown, of stateIcons_
    uniqueIcon balloonIcon_;  // the program's own icon at the large size, loaded at the first notification
    bool balloonTried_ = false;
    bool added_ = false;
    UINT taskbarCreated_ = 0;
    std::vector<std::pair<HANDLE, std::function<void()>>> watched_;  // waited on beside the messages
};

LRESULT CALLBACK winTray::wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<winTray*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    try {
        return self->handle(h, msg, wp, lp);
    } catch (const std::exception& e) {
        logf("bandeja: %s", e.what());
    } catch (...) {
        logLine("bandeja: error inesperado");
    }
    return 0;
}

LRESULT winTray::handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        // A new taskbar (explorer restarted) knows no icons: add ours again.
        added_ = false;
        notify(NIM_ADD);
        return 0;
    }
    switch (msg) {
        case trayCallbackMsg:
            switch (LOWORD(lp)) {
                case NIN_SELECT:
                case NIN_KEYSELECT: {
                    std::function<void()> primary;
                    {
                        std::lock_guard lk(mu_);
                        primary = primary_;
                    }
                    if (primary)
                        primary();
                    else
                        showMenu(GET_X_LPARAM(wp), GET_Y_LPARAM(wp), LOWORD(lp) == NIN_SELECT);
                    return 0;
                }
                case WM_CONTEXTMENU: showMenu(GET_X_LPARAM(wp), GET_Y_LPARAM(wp), false); return 0;
                default: return 0;
            }
        case WM_COMMAND:
            if (HIWORD(wp) == 0) command(LOWORD(wp) - firstCommandId);
            return 0;
        case msgRefresh: refresh(); return 0;
        case msgNotify: showNote(); return 0;
        case msgArm: arm(); return 0;
        case msgJobs: runJobs(); return 0;
        case WM_TIMER:
            if (wp == wakeTimerId) fire();
            return 0;
        case msgQuit: DestroyWindow(h); return 0;
        case WM_DESTROY:
            if (added_) notify(NIM_DELETE);
            added_ = false;
            {
                std::lock_guard lk(mu_);
                hwnd_ = nullptr;
            }
            PostQuitMessage(0);
            return 0;
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

// NIM_ADD (with NOTIFYICON_VERSION_4), NIM_MODIFY or NIM_DELETE of our one icon.
void winTray::notify(DWORD what) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    {
        std::lock_guard lk(mu_);
        nid.hWnd = hwnd_;
        const std::wstring tip = fitField(tip_, std::size(nid.szTip));
        std::wmemcpy(nid.szTip, tip.data(), tip.size());
    }
    if (!nid.hWnd) return;
    nid.uID = trayIconId;
    nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
    nid.uCallbackMessage = trayCallbackMsg;
    nid.hIcon = icon_;
    if (what == NIM_ADD) {
        if (!Shell_NotifyIconW(NIM_ADD, &nid)) return;  // no taskbar yet: "TaskbarCreated" retries
        added_ = true;
        nid.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &nid);
        return;
    }
    if (what == NIM_MODIFY && !added_) return notify(NIM_ADD);
    Shell_NotifyIconW(what, &nid);
}

void winTray::refresh() {
    int state = -1;
    {
        std::lock_guard lk(mu_);
        if (std::exchange(iconDirty_, false)) state = iconState_;
    }
    if (state >= 0) {
        auto& icon = stateIcons_[static_cast<std::size_t>(state)];
        if (!icon) {
            // The resources TRAY0 .. TRAY3 hold one 32x32 image each; the shell scales it.
            const std::wstring name = L"TRAY" + std::to_wstring(state);
            icon.reset(static_cast<HICON>(
                LoadImageW(GetModuleHandleW(nullptr), name.c_str(), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR)));
        }
        if (icon) icon_ = icon.get();
    }
    notify(NIM_MODIFY);
}

// NIM_MODIFY with NIF_INFO alone: the shell shows the texts (as a toast on Windows 10 and 11)
// and changes nothing else of the icon.
void winTray::showNote() {
    std::optional<std::pair<std::wstring, std::wstring>> note;
    HWND h = nullptr;
    {
        std::lock_guard lk(mu_);
        note = std::exchange(note_, std::nullopt);
        h = hwnd_;
    }
    if (!note || !h) return;
    if (!added_) notify(NIM_ADD);
    if (!added_) return;  // no taskbar: nothing could show it
    if (!balloonTried_) {
        balloonTried_ = true;
        // The "APP" icon group at the system's large icon size, as NIIF_LARGE_ICON wants.
        balloonIcon_.reset(
            static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"APP", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                          GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR)));
    }
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = h;
    nid.uID = trayIconId;
    nid.uFlags = NIF_INFO;
    const std::wstring title = fitField(note->first, std::size(nid.szInfoTitle));
    const std::wstring text = fitField(note->second, std::size(nid.szInfo));
    std::wmemcpy(nid.szInfoTitle, title.data(), title.size());
    std::wmemcpy(nid.szInfo, text.data(), text.size());
    // Without an icon of its own NIIF_USER shows the tray icon.
    nid.dwInfoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME | (balloonIcon_ ? NIIF_LARGE_ICON : 0u);
    nid.hBalloonIcon = balloonIcon_.get();
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) logLine("bandeja: el aviso no se pudo mostrar");
}

// SetTimer wants the window's own thread: armed here, from the stored wake.
void winTray::arm() {
    HWND h = nullptr;
    std::chrono::milliseconds delay{0};
    bool armed = false;
    {
        std::lock_guard lk(mu_);
        h = hwnd_;
        delay = wakeDelay_;
        armed = static_cast<bool>(pendingWake_);
    }
    if (!h) return;
    if (!armed) {
        KillTimer(h, wakeTimerId);
        return;
    }
    const auto ms = std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, 0x7FFFFFFF);
    SetTimer(h, wakeTimerId, static_cast<UINT>(ms), nullptr);
}

void winTray::fire() {
    std::function<void()> f;
    HWND h = nullptr;
    {
        std::lock_guard lk(mu_);
        f = std::exchange(pendingWake_, nullptr);
        h = hwnd_;
    }
    // One shot: the timer would otherwise come back every period.
    if (h) KillTimer(h, wakeTimerId);
    if (f) f();
}

uniqueMenu winTray::buildMenu(HWND& owner) {
    uniqueMenu menu(CreatePopupMenu());
    if (!menu) return menu;
    std::lock_guard lk(mu_);
    owner = hwnd_;
    for (const auto& it : items_) {
        if (it.separator) {
            AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
        } else if (!it.hidden) {
            UINT flags = MF_STRING | (it.disabled ? MF_GRAYED : 0u) | (it.checked ? MF_CHECKED : 0u);
            std::wstring text;  // a lone '&' would underline the next letter and not show
            for (wchar_t c : it.title) text.append(c == L'&' ? 2 : 1, c);
            AppendMenuW(menu.get(), flags, static_cast<UINT_PTR>(it.id + firstCommandId), text.c_str());
            if (it.id == defaultId_) SetMenuDefaultItem(menu.get(), static_cast<UINT>(it.id + firstCommandId), FALSE);
        }
    }
    return menu;
}

// The left-button presses the open menu's modal loop sees (it hands every message to
// WH_MSGFILTER hooks of its thread with MSGF_MENU): a press outside the menu dismisses it and
// never reaches the taskbar, so the second click of a double click on the icon would close
// the menu its first click opened.
thread_local DWORD menuPressTick = 0;
thread_local POINT menuPressAt{};
thread_local bool menuPressed = false;

LRESULT CALLBACK menuFilter(int code, WPARAM wp, LPARAM lp) noexcept {
    if (code == MSGF_MENU) {
        const auto* m = reinterpret_cast<const MSG*>(lp);
        if (m && (m->message == WM_LBUTTONDOWN || m->message == WM_NCLBUTTONDOWN) && !menuPressed) {
            menuPressed = true;
            menuPressTick = GetTickCount();
            menuPressAt = m->pt;
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

void winTray::showMenu(int x, int y, bool primary) {
    if (x == 0 && y == 0) {
        POINT p{};
        if (GetCursorPos(&p)) x = p.x, y = p.y;
    }
    for (int round = 0; round < 2; ++round) {
        HWND h = nullptr;
        uniqueMenu menu = buildMenu(h);
        if (!menu || !h) return;
        POINT openedAt{x, y};
        (void)GetCursorPos(&openedAt);
        const DWORD openedTick = GetTickCount();
        menuPressed = false;
        HHOOK filter = SetWindowsHookExW(WH_MSGFILTER, &menuFilter, nullptr, GetCurrentThreadId());
        // Without the foreground the menu would not close on a click elsewhere; the WM_NULL
        // afterwards lets a second open work at once (both as Windows documents for tray menus).
        SetForegroundWindow(h);
        UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const auto chosen = static_cast<UINT>(
            TrackPopupMenuEx(menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, x, y, h, nullptr));
        PostMessageW(h, WM_NULL, 0, 0);
        if (filter) UnhookWindowsHookEx(filter);
        if (chosen != 0) {
            command(static_cast<int>(chosen) - firstCommandId);
            return;
        }
        const bool doubleClick = menuPressed && menuPressTick - openedTick <= GetDoubleClickTime() &&
                                 std::abs(menuPressAt.x - openedAt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 + 1 &&
                                 std::abs(menuPressAt.y - openedAt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 + 1;
        if (!primary || !doubleClick) return;
        // The press that dismissed the menu is left in this thread's queue (it would dismiss
        // the next menu at once), and so is its release: neither belongs to anything here.
        MSG m;
        while (PeekMessageW(&m, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE) ||
               PeekMessageW(&m, nullptr, WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK, PM_REMOVE)) {
        }
    }
}

void winTray::runJobs() {
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard lk(jobs.mu);
        todo.swap(jobs.queued);
    }
    for (auto& f : todo) guarded(f);
}

void winTray::dispatch(MSG& m) {
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST && m.hwnd) {
        HWND top = GetAncestor(m.hwnd, GA_ROOT);
        // 0x8002: the atom of the dialog class, #32770.
        if (top && GetClassLongPtrW(top, GCW_ATOM) == 0x8002 && IsDialogMessageW(top, &m)) return;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
}

void winTray::command(int id) {
    {
        std::lock_guard lk(mu_);
        bool usable = false;
        for (const auto& it : items_)
            if (!it.separator && it.id == id) usable = !it.disabled && !it.hidden;
        if (!usable) return;
    }
    std::function<void(int)> handler;
    {
        std::lock_guard lk(mu_);
        handler = clickHandler_;
    }
    // Before the menu takes clicks there is nothing to do with one.
    if (!handler) return;
    // Loop thread only: a click that a modal loop inside the handler dispatches is dropped.
    if (handlingClick_) return;
    handlingClick_ = true;
    handler(id);
    handlingClick_ = false;
}

// The loop has ended, or will never start: no job is taken any more.
void closeJobs() {
    std::vector<std::function<void()>> late;
    std::lock_guard lk(jobs.mu);
    late.swap(jobs.queued);
    jobs.accepting = false;
    jobs.window = nullptr;
    jobs.thread = 0;
}

error winTray::run(std::function<void()> onReady, std::function<void()> onExit) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &winTray::wndProc;
    wc.hInstance = inst;
    wc.lpszClassName = trayWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        const DWORD e = GetLastError();
        closeJobs();
        return error::make("bandeja: " + systemErrorText(e));
    }
    HWND h = CreateWindowExW(0, trayWindowClass, L"Veltrano AC", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, this);
    if (!h) {
        // Without a desktop to show windows on (Wine without a display) no error code is set.
        const DWORD e = GetLastError();
        closeJobs();
        return error::make(e ? "bandeja: no se pudo crear la ventana: " + systemErrorText(e)
                             : std::string("bandeja: no se pudo crear la ventana (¿sin escritorio?)"));
    }
    bool quitEarly = false;
    {
        std::lock_guard lk(mu_);
        hwnd_ = h;
        quitEarly = quitting_;
    }
    if (quitEarly) PostMessageW(h, msgQuit, 0, 0);
    refresh();  // icon and tooltip given before the loop, then NIM_ADD
    arm();      // a wake asked for before the window existed
    showNote();

    {
        std::lock_guard lk(jobs.mu);
        jobs.window = h;
        jobs.thread = GetCurrentThreadId();
        // Jobs given before the loop: run at its first messages.
        if (!jobs.queued.empty()) PostMessageW(h, msgJobs, 0, 0);
    }
    loopTray = this;
    guarded(onLoopStart_);
    // On this thread, before the first message: everything it calls only stores and posts, and
    // a task made for it would leave its stack behind (under Wine a thread's memory stays
    // with the process after the thread ends).
    guarded(onReady);
    if (wake_)
        watched_.emplace_back(wake_, [this] {
            if (onWake_) onWake_();
        });
    MSG m;
    bool looping = true;
    std::vector<HANDLE> handles;
    while (looping) {
        if (!watched_.empty()) {
            handles.clear();
            for (const auto& w : watched_) handles.push_back(w.first);
            const auto n = static_cast<DWORD>(std::min<std::size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS - 1));
            const DWORD r = MsgWaitForMultipleObjectsEx(n, handles.data(), INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (r < WAIT_OBJECT_0 + n) {
                // The callback may watch or unwatch: it runs on a copy.
                const HANDLE signalled = handles[r - WAIT_OBJECT_0];
                std::function<void()> f;
                for (const auto& w : watched_)
                    if (w.first == signalled) f = w.second;
                guarded(f);
                continue;
            }
            if (r == WAIT_FAILED) watched_.clear();  // messages only from now on
            while (looping && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                if (m.message == WM_QUIT) {
                    looping = false;
                    break;
                }
                dispatch(m);
            }
            continue;
        }
        if (GetMessageW(&m, nullptr, 0, 0) <= 0) break;
        dispatch(m);
    }
    loopTray = nullptr;
    watched_.clear();
    closeJobs();  // jobs that came too late are dropped here, on the loop's thread
    icon_ = nullptr;
    for (auto& i : stateIcons_) i.reset();
    balloonIcon_.reset();
    if (onExit) onExit();
    return {};
}

}  // namespace

bool runOnTrayLoop(std::function<void()> f) {
    HWND h = nullptr;
    {
        std::lock_guard lk(jobs.mu);
        if (!jobs.accepting) return false;
        if (!jobs.window || jobs.thread != GetCurrentThreadId()) {
            jobs.queued.push_back(std::move(f));
            h = jobs.window;
            if (!h) return true;  // posted once the loop starts
        }
    }
    if (h) return PostMessageW(h, msgJobs, 0, 0) != FALSE;
    f();
    return true;
}

bool watchOnTrayLoop(void* handle, std::function<void()> onSignalled) {
    if (!loopTray) return false;
    if (onSignalled)
        loopTray->watch(static_cast<HANDLE>(handle), std::move(onSignalled));
    else
        loopTray->unwatch(static_cast<HANDLE>(handle));
    return true;
}

std::unique_ptr<trayFacility> newWinTray(void* wake, std::function<void()> onWake, std::function<void()> onLoopStart) {
    auto t = std::make_unique<winTray>();
    t->onLoopStart_ = std::move(onLoopStart);
    {
        std::lock_guard lk(jobs.mu);
        jobs.accepting = true;
    }
    t->wake_ = static_cast<HANDLE>(wake);
    t->onWake_ = std::move(onWake);
    return t;
}

}  // namespace vt
