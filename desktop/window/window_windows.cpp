#include "desktop/window/window_windows.hpp"

#include <dwmapi.h>

#include <atomic>
#include <thread>
#include <utility>

#include "base/com_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/sysproc_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"
#include "base/thread.hpp"
#include "desktop/window/webview2_windows.hpp"

namespace vt {

namespace {

constexpr wchar_t windowClass[] = L"VeltranoACWindow";
constexpr wchar_t windowTitle[] = L"Veltrano AC";
constexpr COLORREF background = RGB(5, 5, 5);
constexpr DWORD captionColor = 0x000E0C0B;  // RGB(11, 12, 14)
constexpr DWORD dwmUseImmersiveDarkMode = 20;
constexpr DWORD dwmCaptionColor = 35;

// GetDpiForSystem and GetDpiForWindow came with Windows 10 1607; 96 without them or on 0.
unsigned systemDpi() {
    static const auto fn = sysProc<UINT(WINAPI*)()>(L"user32.dll", "GetDpiForSystem");
    const UINT dpi = fn ? fn() : 0;
    return dpi ? dpi : 96;
}

unsigned windowDpi(HWND h) {
    static const auto fn = sysProc<UINT(WINAPI*)(HWND)>(L"user32.dll", "GetDpiForWindow");
    const UINT dpi = fn ? fn(h) : 0;
    return dpi ? dpi : 96;
}

error lastError() { return error::make(systemErrorText(GetLastError())); }

constexpr wchar_t placementFile[] = L"window.json";

pixelRect fromRECT(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// GetDpiForMonitor (shcore, Windows 8.1) with MDT_EFFECTIVE_DPI; the system DPI without it.
unsigned monitorDpi(HMONITOR m) {
    static const auto fn = sysProc<HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*)>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    if (fn && SUCCEEDED(fn(m, 0, &x, &y)) && x) return x;
    return systemDpi();
}

std::optional<monitorArea> areaOf(HMONITOR m) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!m || !GetMonitorInfoW(m, &info)) return std::nullopt;
    return monitorArea{fromRECT(info.rcWork), monitorDpi(m)};
}

// The rectangle that CreateWindowExW on this thread is creating the window with: the
// WM_GETMINMAXINFO sent inside that call comes before the window has its rectangle.
thread_local std::optional<RECT> creatingAt;

// The work area of the monitor a window is on (the nearest one), or the primary's.
pixelRect workAreaOf(HWND h) {
    const HMONITOR m = creatingAt ? MonitorFromRect(&*creatingAt, MONITOR_DEFAULTTONEAREST)
                                  : MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST);
    if (auto a = areaOf(m)) return a->work;
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return fromRECT(r);
}

// One log line per process for each kind of trouble with the placement file.
void logOnce(std::atomic<bool>& said, const std::string& line) {
    if (!said.exchange(true)) logLine(line);
}
std::atomic<bool> unreadableSaid, unwritableSaid;

std::optional<savedPlacement> loadPlacement(const std::wstring& path) {
    if (path.empty()) return std::nullopt;
    uniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        const DWORD e = GetLastError();
        // No file yet: the first opening, the default placement without a word.
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
            logOnce(unreadableSaid, "ventana: no se pudo leer la posición guardada: " + systemErrorText(e));
        return std::nullopt;
    }
    std::string text;
    char buf[512];
    DWORD got = 0;
    // A placement is about 80 bytes; anything past a few KiB is no placement.
    while (text.size() <= 4096 && ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    auto p = parsePlacement(text);
    if (!p) {
        logOnce(unreadableSaid, "ventana: " + p.error().message());
        return std::nullopt;
    }
    return *p;
}

error writePlacement(const std::wstring& path, const savedPlacement& p) {
    const std::wstring tmp = path + L".tmp";
    {
        uniqueHandle f(
            CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) return lastError();
        if (DWORD e = writeAll(f.get(), placementText(p))) return error::make(systemErrorText(e));
    }
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return lastError();
    return {};
}

// `w` is the window's host, or null for the messages before WM_NCCREATE.
LRESULT wndProc(acWindow* w, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_DESTROY:
            if (w) w->savePlacement();
            PostQuitMessage(0);
            return 0;
        case WM_MOVE:
            if (w) w->onMove();
            break;
        case WM_SIZE:
            if (w) w->onSize();
            break;
        case WM_CLOSE:
            // Only the player's close comes as WM_CLOSE: close() destroys the window directly.
            if (w && w->onUserClose) w->onUserClose();
            DestroyWindow(h);
            return 0;
        case WM_ACTIVATE:
            // Activated and not minimised: the page gets the keyboard focus back (after
            // Alt+Tab or a click on the caption). The default procedure would put it on this
            // window itself, which has nothing to type into.
            if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp) && w && w->focusPage()) return 0;
            break;
        case WM_SETFOCUS:
            if (w) w->focusPage();
            return 0;
        case WM_EXITSIZEMOVE:
            if (w) w->savePlacement();
            break;
        case WM_ENDSESSION:
            // The session ends and the process with it, without WM_DESTROY.
            if (wp && w) w->savePlacement();
            return 0;
        case WM_GETMINMAXINFO: {
            const pixelSize min = minTrackSize(windowDpi(h), workAreaOf(h));
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize.x = min.cx;
            info->ptMinTrackSize.y = min.cy;
            return 0;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the window's size in DIP on the new monitor.
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            if (!r) return 0;
            SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case wakeUpMessage:
            if (w) w->drain(static_cast<std::uint64_t>(wp));
            return 0;
        default: break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// The host rides in the window's GWLP_USERDATA from CreateWindowExW's creation parameter on;
// its window thread holds it for as long as the window exists.
LRESULT CALLBACK wndProcCallback(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams));
    try {
        return wndProc(reinterpret_cast<acWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA)), h, msg, wp, lp);
    } catch (const std::exception& e) {
        logf("ventana: error interno: %s", e.what());
    } catch (...) {
        logLine("ventana: error interno");
    }
    return 0;
}

}  // namespace

void enableDPIAwareness() {
    // SetProcessDpiAwarenessContext appeared in Windows 10 1607.
    static const auto fn = sysProc<BOOL(WINAPI*)(HANDLE)>(L"user32.dll", "SetProcessDpiAwarenessContext");
    if (fn) fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
}

raiseCalls systemRaiseCalls() {
    return {[](HWND h) { return IsIconic(h) != FALSE; }, [](HWND h, int cmd) { ShowWindow(h, cmd); },
            [](HWND h) { return SetForegroundWindow(h) != FALSE; }};
}

std::vector<monitorArea> monitorAreas() {
    std::vector<monitorArea> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
            if (auto a = areaOf(m)) reinterpret_cast<std::vector<monitorArea>*>(data)->push_back(*a);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

monitorArea monitorUnderCursor() {
    POINT pt{0, 0};
    GetCursorPos(&pt);  // on failure the origin, which lies on the primary monitor
    if (auto a = areaOf(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST))) return *a;
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return {fromRECT(r), systemDpi()};
}

std::wstring updateScript(std::string_view state) {
    return L"window.vtac && window.vtac.update(" + widen(state) + L")";
}

// ---- acWindow ----

acWindow::acWindow(std::function<void(const windowCmd&)> onCmd, std::wstring dataDir, bool debug, webViewFactory embed,
                   raiseCalls raise)
    : onCmd_(std::move(onCmd)),
      dataDir_(std::move(dataDir)),
      debug_(debug),
      embed_(std::move(embed)),
      raise_(std::move(raise)),
      done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void acWindow::run(std::function<void()> job) {
    HWND h;
    std::uint64_t n;
    {
        std::lock_guard lk(mu_);
        n = ++queued_;
        pending_.emplace_back(n, std::move(job));
        h = hwnd_;
    }
    if (h) PostMessageW(h, wakeUpMessage, static_cast<WPARAM>(n), 0);
}

void acWindow::drain(std::uint64_t upTo) {
    // Only the jobs up to this wake-up's own: a later job left for an earlier wake-up would
    // run ahead of the messages posted between the two.
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lk(mu_);
        while (!pending_.empty() && pending_.front().first <= upTo) {
            jobs.push_back(std::move(pending_.front().second));
            pending_.pop_front();
        }
    }
    for (auto& job : jobs) {
        try {
            job();
        } catch (const std::exception& e) {
            logf("ventana: error interno: %s", e.what());
        } catch (...) {
            logLine("ventana: error interno");
        }
    }
}

void acWindow::show() {
    bool start;
    {
        std::lock_guard lk(mu_);
        if (ended_) return;
        start = !started_;
        started_ = true;
    }
    if (!start) {
        run([this] { raise(false); });
        return;
    }
    startThread();
}

void acWindow::showBehind() {
    {
        std::lock_guard lk(mu_);
        if (ended_ || started_) return;
        started_ = true;
    }
    openBehind_ = true;
    startThread();
}

void acWindow::startThread() {
    try {
        startDetached([self = shared_from_this()] { self->loop(); });
    } catch (const std::exception& e) {
        logf("ventana: %s", e.what());
        std::lock_guard lk(mu_);
        started_ = false;
    }
}

void acWindow::push(const std::string& stateJSON) {
    auto state = pageState(stateJSON);
    if (!state) return;
    {
        std::lock_guard lk(mu_);
        lastState_ = *state;
    }
    run([this, s = std::move(*state)] { runScript(s); });
}

void acWindow::close() {
    run([this] {
        if (HWND h = hwnd()) DestroyWindow(h);
    });
}

void acWindow::waitDone() { WaitForSingleObject(done_.get(), INFINITE); }

bool acWindow::waitDoneFor(std::chrono::milliseconds limit) {
    return WaitForSingleObject(done_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

bool acWindow::started() const {
    std::lock_guard lk(mu_);
    return started_;
}

HWND acWindow::hwnd() const {
    std::lock_guard lk(mu_);
    return hwnd_;
}

void acWindow::raise(bool first) {
    const HWND h = hwnd();
    if (!h) return;
    if (first && openBehind_) {
        raise_.showWindow(h, SW_SHOWNOACTIVATE);
        return;
    }
    const bool minimized = raise_.isIconic(h);
    raise_.showWindow(h, minimized ? SW_RESTORE : first && openMaximized_ ? SW_SHOWMAXIMIZED : SW_SHOW);
    raise_.setForegroundWindow(h);
}

void acWindow::onSize() {
    trackNormal();
    if (web_) web_->resize();
}

void acWindow::onMove() {
    trackNormal();
    if (web_) web_->positionChanged();
}

bool acWindow::focusPage() {
    if (!web_) return false;
    // A runtime that passes focus through this window on its way in must not start again.
    if (focusing_) return true;
    focusing_ = true;
    web_->focus();
    focusing_ = false;
    return true;
}

// GetWindowPlacement's normal rectangle is in workspace coordinates (shifted by a taskbar at
// the top or left); the rectangle kept here is in screen coordinates, as the rules need it.
void acWindow::trackNormal() {
    const HWND h = hwnd();
    RECT r{};
    if (h && !IsIconic(h) && !IsZoomed(h) && GetWindowRect(h, &r)) normal_ = fromRECT(r);
}

std::wstring acWindow::placementPath() const {
    return dataDir_.empty() ? std::wstring() : dataDir_ + L"\\" + placementFile;
}

void acWindow::savePlacement() {
    const HWND h = hwnd();
    const std::wstring path = placementPath();
    if (!h || path.empty() || normal_.width() <= 0 || normal_.height() <= 0) return;
    WINDOWPLACEMENT wp{};
    wp.length = sizeof(wp);
    if (!GetWindowPlacement(h, &wp)) return;
    savedPlacement p;
    p.normal = normal_;
    p.maximized =
        wp.showCmd == SW_SHOWMAXIMIZED || (wp.showCmd == SW_SHOWMINIMIZED && (wp.flags & WPF_RESTORETOMAXIMIZED) != 0);
    p.dpi = windowDpi(h);
    if (error e = writePlacement(path, p))
        logOnce(unwritableSaid, "ventana: no se pudo guardar la posición: " + e.message());
}

void acWindow::runScript(const std::string& state) {
    bool ready;
    {
        std::lock_guard lk(mu_);
        ready = pageReady_;
    }
    if (ready && web_) web_->executeScript(updateScript(state));
}

void acWindow::pageMessage(std::string_view text) {
    auto cmd = parseWindowCmd(text);
    if (!cmd) return;
    if (cmd->Cmd == "ready") {
        std::string state;
        {
            std::lock_guard lk(mu_);
            pageReady_ = true;
            state = lastState_;
        }
        if (!state.empty() && web_) web_->executeScript(updateScript(state));
    }
    if (!onCmd_) return;
    // The window thread never waits for the owner; the owner gets the commands in the order
    // the page sent them (a switch turned on and off again ends off).
    cmds_.post([f = onCmd_, c = std::move(*cmd)] { f(c); });
}

void acWindow::loop() {
    try {
        const comApartment com(0);
        if (FAILED(com.result())) logf("ventana: COM: %s", wv2::hresultError(com.result()).message().c_str());
        const openPlacement at = choosePlacement(loadPlacement(placementPath()), monitorAreas(), monitorUnderCursor());
        openMaximized_ = at.maximized;
        auto created = createMainWindow(at.rect, this);
        if (!created) {
            logf("ventana: %s", created.error().message().c_str());
            std::lock_guard lk(mu_);
            ended_ = true;
        } else {
            const HWND h = *created;
            {
                std::lock_guard lk(mu_);
                hwnd_ = h;
            }
            trackNormal();
            raise(true);
            webViewConfig cfg;
            cfg.userDataFolder = dataDir_.empty() ? L"webview" : dataDir_ + L"\\webview";
            cfg.debug = debug_;
            cfg.onMessage = [this](std::string_view text) { pageMessage(text); };
            web_ = embed_(h, std::move(cfg));
            // Runs everything queued so far, also jobs whose run found no window yet.
            std::uint64_t upTo;
            {
                std::lock_guard lk(mu_);
                upTo = queued_;
            }
            PostMessageW(h, wakeUpMessage, static_cast<WPARAM>(upTo), 0);
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            {
                std::lock_guard lk(mu_);
                hwnd_ = nullptr;
                started_ = false;
                pageReady_ = false;
                ended_ = true;
            }
            // Released on the thread that made it, while its apartment still exists.
            web_.reset();
        }
    } catch (const std::exception& e) {
        logf("ventana: error interno: %s", e.what());
        std::lock_guard lk(mu_);
        ended_ = true;
    } catch (...) {
        logLine("ventana: error interno");
        std::lock_guard lk(mu_);
        ended_ = true;
    }
    SetEvent(done_.get());
}

std::shared_ptr<acWindow> newACWindow(std::function<void(const windowCmd&)> onCmd, std::wstring dataDir, bool debug,
                                      webViewFactory embed, raiseCalls raise) {
    return std::make_shared<acWindow>(std::move(onCmd), std::move(dataDir), debug, std::move(embed), std::move(raise));
}

std::shared_ptr<acWindow> newACWindow(std::function<void(const windowCmd&)> onCmd, std::wstring dataDir, bool debug) {
    return newACWindow(std::move(onCmd), std::move(dataDir), debug, embedWebView2);
}

result<HWND> createMainWindow(const pixelRect& r, acWindow* host) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(0, nullptr, &module)) return fail(lastError());
    HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);
    auto icon = [&](int cx, int cy) {
        return static_cast<HICON>(
            LoadImageW(module, L"APP", IMAGE_ICON, GetSystemMetrics(cx), GetSystemMetrics(cy), LR_SHARED));
    };
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = wndProcCallback;
    wc.hInstance = module;
    wc.hIcon = icon(SM_CXICON, SM_CYICON);
    wc.hIconSm = icon(SM_CXSMICON, SM_CYSMICON);
    wc.hCursor = cursor;
    // The class owns its brush; the system deletes it with the class.
    wc.hbrBackground = CreateSolidBrush(background);
    wc.lpszClassName = windowClass;
    if (!RegisterClassExW(&wc)) {
        const DWORD e = GetLastError();
        DeleteObject(wc.hbrBackground);
        if (e != ERROR_CLASS_ALREADY_EXISTS) return fail(error::make(systemErrorText(e)));
    }
    creatingAt = RECT{r.left, r.top, r.right, r.bottom};
    HWND h = CreateWindowExW(0, windowClass, windowTitle, WS_OVERLAPPEDWINDOW, r.left, r.top, r.width(), r.height(),
                             nullptr, nullptr, module, host);
    creatingAt.reset();
    if (!h) return fail(lastError());
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(h, dwmUseImmersiveDarkMode, &dark, sizeof(dark));
    DwmSetWindowAttribute(h, dwmCaptionColor, &captionColor, sizeof(captionColor));
    return h;
}

}  // namespace vt
