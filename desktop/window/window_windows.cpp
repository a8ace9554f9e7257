#include "desktop/window/window_windows.hpp"

#include <dwmapi.h>

#include <atomic>
#include <thread>
#include <utility>

#include "base/json.hpp"
#include "base/com_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/sysproc_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"
#include "base/thread.hpp"
#include "desktop/window/page_origin.hpp"
#include "desktop/window/serve.hpp"
#include "desktop/window/serve_windows.hpp"
#include "desktop/window/webview2_windows.hpp"

namespace vt {

namespace {

constexpr wchar_t windowClass[] = L"VeltranoACWindow";
constexpr wchar_t windowTitle[] = L"Veltrano AC";
constexpr COLORREF background = RGB(5, 5, 5);
constexpr DWORD captionColor = 0x000E0C0B;  // RGB(11, 12, 14)
constexpr DWORD dwmUseImmersiveDarkMode = 20;
constexpr DWORD dwmCaptionColor = 35;
// A state deeper than this is no viewState; the limit keeps the re-encoding's recursion small.
constexpr int maxStateDepth = 32;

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

std::atomic<std::shared_ptr<acWindow>> mainWindow;

LRESULT wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    const std::shared_ptr<acWindow> w = mainWindow.load();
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

LRESULT CALLBACK wndProcCallback(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        return wndProc(h, msg, wp, lp);
    } catch (const std::exception& e) {
        logf("ventana: error interno: %s", e.what());
    } catch (...) {
        logLine("ventana: error interno");
    }
    return 0;
}

bool writeState(jsonWriter& w, const nlohmann::ordered_json& v, int depth) {
    if (depth > maxStateDepth) return false;
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::object:
            w.beginObject();
            for (const auto& [k, x] : v.items()) {
                w.key(k);
                if (!writeState(w, x, depth + 1)) return false;
            }
            w.endObject();
            return true;
        case nlohmann::ordered_json::value_t::array:
            w.beginArray();
            for (const auto& x : v) {
                if (!writeState(w, x, depth + 1)) return false;
            }
            w.endArray();
            return true;
        case nlohmann::ordered_json::value_t::string: w.str(v.get_ref<const std::string&>()); return true;
        case nlohmann::ordered_json::value_t::boolean: w.boolean(v.get<bool>()); return true;
        case nlohmann::ordered_json::value_t::number_integer: w.integer(v.get<std::int64_t>()); return true;
        case nlohmann::ordered_json::value_t::number_unsigned: w.uinteger(v.get<std::uint64_t>()); return true;
        // Numbers print as plain digits, exponent and sign; no other characters.
        case nlohmann::ordered_json::value_t::number_float: w.raw(v.dump()); return true;
        case nlohmann::ordered_json::value_t::null: w.raw("null"); return true;
        default: return false;
    }
}

}  // namespace

void enableDPIAwareness() {
    // SetProcessDpiAwarenessContext appeared in Windows 10 1607.
    static const auto fn = sysProc<BOOL(WINAPI*)(HANDLE)>(L"user32.dll", "SetProcessDpiAwarenessContext");
    if (fn) fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
}

bool webviewAvailable() {
    auto rt = wv2::findRuntime();
    if (!rt) {
        logf("WebView2: %s", rt.error().message().c_str());
        return false;
    }
    return !rt->version.empty();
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

std::optional<std::string> pageState(std::string_view stateJSON) {
    auto v = parseOrderedJSON(stateJSON);
    if (!v || !v->is_object()) return std::nullopt;
    jsonWriter w;
    if (!writeState(w, *v, 0)) return std::nullopt;
    return w.take();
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
        auto created = createMainWindow(at.rect);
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

void setMainWindow(std::shared_ptr<acWindow> w) { mainWindow.store(std::move(w)); }

result<HWND> createMainWindow(const pixelRect& r) {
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
                             nullptr, nullptr, module, nullptr);
    creatingAt.reset();
    if (!h) return fail(lastError());
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(h, dwmUseImmersiveDarkMode, &dark, sizeof(dark));
    DwmSetWindowAttribute(h, dwmCaptionColor, &captionColor, sizeof(captionColor));
    return h;
}

// ---- WebView2 ----

namespace {

// An error the web view component reported: the window process cannot go on without its
// page, so it ends with exit status 1 after the log line.
[[noreturn]] void webViewFailed(const error& e) {
    logf("WebView2: %s", e.message().c_str());
    ExitProcess(1);
}

void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) webViewFailed(wv2::hresultError(what, hr));
}

class webView2 final : public webView {
public:
    explicit webView2(HWND h) : hwnd_(h) {
        scriptDone_ =
            wv2::handler<wv2::ICoreWebView2ExecuteScriptCompletedHandler>::make([](HRESULT, LPCWSTR) { return S_OK; });
    }

    void resize() override {
        RECT r{};
        if (controller_ && GetClientRect(hwnd_, &r)) controller_->put_Bounds(r);
    }
    void positionChanged() override {
        if (controller_) controller_->NotifyParentWindowPositionChanged();
    }
    void focus() override {
        if (controller_) controller_->MoveFocus(wv2::moveFocusProgrammatic);
    }
    void executeScript(const std::wstring& script) override {
        check(core_->ExecuteScript(script.c_str(), scriptDone_.Get()), "no se pudo ejecutar el script");
    }

    HWND hwnd_;
    wv2::ComPtr<wv2::ICoreWebView2Environment> env_;
    wv2::ComPtr<wv2::ICoreWebView2Controller> controller_;
    wv2::ComPtr<wv2::ICoreWebView2> core_;
    // The runtime may call for a completion handler; ours ignores the result.
    wv2::ComPtr<wv2::ICoreWebView2ExecuteScriptCompletedHandler> scriptDone_;
};

// Shared between embedWebView2 and the two completion handlers, which may outlive it.
struct embedding {
    std::unique_ptr<webView2> view;
    bool ready = false;
};

// Only a document of the page's own origin may command the client: a message from any other
// is dropped (postedByPage), every navigation of the web view or of a frame to anything else is
// cancelled, and no new window opens (a new window would escape these rules). Each refusal is
// one log line that names the URL, cut short.
bool postedByPage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
    wv2::coString source;
    if (SUCCEEDED(args->get_Source(source.put())) && source.get() && onPageOrigin(narrow(source.get()))) return true;
    logf("ventana: mensaje rechazado de %s", urlForLog(narrow(source.str())).c_str());
    return false;
}

void addTrustRules(webView2& v) {
    using namespace wv2;
    eventToken token{};
    auto navigating = handler<ICoreWebView2NavigationStartingEventHandler>::make(
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (!args) return S_OK;
            coString uri;
            if (SUCCEEDED(args->get_Uri(uri.put())) && uri.get() && onPageOrigin(narrow(uri.get()))) return S_OK;
            args->put_Cancel(TRUE);
            logf("ventana: navegación rechazada: %s", urlForLog(narrow(uri.str())).c_str());
            return S_OK;
        });
    check(v.core_->add_NavigationStarting(navigating.Get(), &token), "no se pudo vigilar la navegación");
    check(v.core_->add_FrameNavigationStarting(navigating.Get(), &token), "no se pudo vigilar la navegación");
    auto newWindow = handler<ICoreWebView2NewWindowRequestedEventHandler>::make(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (!args) return S_OK;
            // Handled without a new web view: the runtime opens nothing.
            args->put_Handled(TRUE);
            coString uri;
            (void)args->get_Uri(uri.put());
            logf("ventana: ventana nueva rechazada: %s", urlForLog(narrow(uri.str())).c_str());
            return S_OK;
        });
    check(v.core_->add_NewWindowRequested(newWindow.Get(), &token), "no se pudo vigilar las ventanas nuevas");
}

void addEvents(webView2& v, const webViewConfig& cfg) {
    using namespace wv2;
    eventToken token{};
    auto onMessage = cfg.onMessage;
    auto message = handler<ICoreWebView2WebMessageReceivedEventHandler>::make(
        [onMessage](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (!args || !postedByPage(args)) return S_OK;
            coString text;
            // Anything but a string is no command; it is dropped like any invalid one.
            if (FAILED(args->TryGetWebMessageAsString(text.put())) || !text.get()) return S_OK;
            if (onMessage) onMessage(narrow(text.get()));
            return S_OK;
        });
    check(v.core_->add_WebMessageReceived(message.Get(), &token), "no se pudo escuchar a la página");
    auto navigated = handler<ICoreWebView2NavigationCompletedEventHandler>::make(
        [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            // A navigation cancelled by the trust rules ends here too, having loaded nothing.
            int status = 0;
            if (args && SUCCEEDED(args->get_WebErrorStatus(&status)) && status == webErrorStatusOperationCanceled)
                return S_OK;
            logLine("ventana: interfaz cargada");
            return S_OK;
        });
    check(v.core_->add_NavigationCompleted(navigated.Get(), &token), "no se pudo escuchar la navegación");
    // A renderer that died or hangs leaves the window blank: the page is loaded again once;
    // a second failure, or the end of the browser process (the web view is gone with it),
    // ends the window process as any web-view failure does, and the main process's fail-safe
    // takes over. Other processes (GPU, utilities) are started again by the runtime itself.
    auto reloaded = std::make_shared<bool>(false);
    auto failed = handler<ICoreWebView2ProcessFailedEventHandler>::make(
        [reloaded](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
            int kind = processFailedRenderExited;
            if (args) (void)args->get_ProcessFailedKind(&kind);
            if (kind == processFailedBrowserExited) webViewFailed(error::make("el navegador de la ventana terminó"));
            if (kind != processFailedRenderExited && kind != processFailedRenderUnresponsive) {
                logLine("ventana: el proceso de WebView2 falló");
                return S_OK;
            }
            if (!std::exchange(*reloaded, true) && sender && SUCCEEDED(sender->Reload())) {
                logLine("ventana: el proceso de WebView2 falló; se recarga la página");
                return S_OK;
            }
            webViewFailed(error::make("el proceso de la página falló otra vez"));
        });
    check(v.core_->add_ProcessFailed(failed.Get(), &token), "no se pudo vigilar el proceso");
    ICoreWebView2Environment* env = v.env_.Get();
    auto requested = handler<ICoreWebView2WebResourceRequestedEventHandler>::make(
        [env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serveUI(env, args);
            return S_OK;
        });
    check(v.core_->add_WebResourceRequested(requested.Get(), &token), "no se pudo servir la interfaz");
}

void applySettings(webView2& v, bool debug) {
    using namespace wv2;
    ComPtr<ICoreWebView2Settings> s;
    if (FAILED(v.core_->get_Settings(s.GetAddressOf())) || !s) return;
    const BOOL dev = debug ? TRUE : FALSE;
    // Each setting is best effort: the runtime's default stays where one fails.
    s->put_AreDevToolsEnabled(dev);
    s->put_AreDefaultContextMenusEnabled(dev);
    s->put_IsStatusBarEnabled(FALSE);
    s->put_IsZoomControlEnabled(FALSE);
    s->put_AreHostObjectsAllowed(FALSE);
    // Older runtimes answer E_NOINTERFACE for the numbered settings.
    ComPtr<ICoreWebView2Settings3> s3;
    if (SUCCEEDED(s.As(&s3)) && s3) s3->put_AreBrowserAcceleratorKeysEnabled(dev);
    ComPtr<ICoreWebView2Settings6> s6;
    if (SUCCEEDED(s.As(&s6)) && s6) s6->put_IsSwipeNavigationEnabled(FALSE);
}

}  // namespace

std::unique_ptr<webView> embedWebView2(HWND hwnd, webViewConfig cfg) {
    using namespace wv2;
    auto rt = findRuntime();
    if (!rt) webViewFailed(rt.error());
    auto st = std::make_shared<embedding>();
    st->view = std::make_unique<webView2>(hwnd);

    auto envDone = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
        [st, hwnd](HRESULT hr, ICoreWebView2Environment* env) {
            // The player may close the window while the environment or the controller is being
            // made: there is then nothing to embed and no failure of the web view (the runtime
            // refuses a controller for a window that is gone). The thread's loop ends with it.
            if (!IsWindow(hwnd)) return S_OK;
            if (SUCCEEDED(hr) && !env) hr = E_FAIL;
            check(hr, "no se pudo crear el entorno");
            st->view->env_ = env;
            auto controllerDone = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
                [st, hwnd](HRESULT hr2, ICoreWebView2Controller* c) {
                    if (!IsWindow(hwnd)) return S_OK;
                    if (SUCCEEDED(hr2) && !c) hr2 = E_FAIL;
                    check(hr2, "no se pudo crear el control");
                    st->view->controller_ = c;
                    hr2 = c->get_CoreWebView2(st->view->core_.GetAddressOf());
                    if (SUCCEEDED(hr2) && !st->view->core_) hr2 = E_FAIL;
                    check(hr2, "no se pudo obtener la vista");
                    st->ready = true;
                    return S_OK;
                });
            check(env->CreateCoreWebView2Controller(hwnd, controllerDone.Get()), "no se pudo crear el control");
            return S_OK;
        });
    if (error e = createEnvironment(*rt, cfg.userDataFolder, envDone.Get())) webViewFailed(e);

    // Completions arrive as messages of this thread; jobs and size messages keep being served.
    MSG m;
    while (!st->ready) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            // The window was destroyed meanwhile: leave the quit for the thread's own loop.
            PostQuitMessage(static_cast<int>(m.wParam));
            return nullptr;
        }
        if (got == -1) return nullptr;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }

    webView2& v = *st->view;
    addTrustRules(v);
    addEvents(v, cfg);
    v.resize();
    ComPtr<ICoreWebView2Controller2> c2;
    if (SUCCEEDED(v.controller_.As(&c2)) && c2) c2->put_DefaultBackgroundColor(color{255, 5, 5, 5});
    // A file or link dropped on the window would navigate it. Runtimes before Controller4
    // answer E_NOINTERFACE; the navigation rule still refuses what a drop starts there.
    ComPtr<ICoreWebView2Controller4> c4;
    if (SUCCEEDED(v.controller_.As(&c4)) && c4) c4->put_AllowExternalDrop(FALSE);
    applySettings(v, cfg.debug);
    const std::wstring origin = widen(uiOrigin);
    check(v.core_->AddWebResourceRequestedFilter((origin + L"*").c_str(), webResourceContextAll),
          "no se pudo filtrar las solicitudes");
    check(v.core_->Navigate((origin + L"index.html").c_str()), "no se pudo abrir la interfaz");
    v.controller_->MoveFocus(moveFocusProgrammatic);
    return std::move(st->view);
}

}  // namespace vt
