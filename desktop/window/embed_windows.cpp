#include "desktop/window/embed_windows.hpp"

#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "desktop/window/page_origin.hpp"
#include "desktop/window/serve_windows.hpp"
#include "desktop/window/webview2_windows.hpp"

namespace vt {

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

bool webviewAvailable() {
    auto rt = wv2::findRuntime();
    if (!rt) {
        logf("WebView2: %s", rt.error().message().c_str());
        return false;
    }
    return !rt->version.empty();
}

}  // namespace vt
