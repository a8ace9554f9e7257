#pragma once
// The web view inside the window host's window: the interface the host drives it through and
// its embedding with WebView2, under the trust rules of the page's own origin.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vt {

// True when the WebView2 runtime can be found (a loader beside the exe or the installed
// runtime); a lookup error is logged as "WebView2: %v". Any thread.
[[nodiscard]] bool webviewAvailable();

// The web view as the window host drives it. Created, called and destroyed on the window
// thread only.
class webView {
public:
    virtual ~webView() = default;
    // Bounds to the window's client rectangle.
    virtual void resize() = 0;
    // The window moved.
    virtual void positionChanged() = 0;
    // Moves the keyboard focus into the page (programmatic, as at embedding).
    virtual void focus() = 0;
    // Runs a script in the page without waiting for its result.
    virtual void executeScript(const std::wstring& script) = 0;
};

// What embedding needs. `onMessage` gets each text the page posts, on the window thread.
struct webViewConfig {
    std::wstring userDataFolder;
    bool debug = false;
    std::function<void(std::string_view)> onMessage;
};

// Embeds a web view into `hwnd` and returns only once it exists (pumping the thread's
// messages meanwhile); null when the window was destroyed during the wait. The product's is
// WebView2's (embedWebView2): any error it reports is logged as "WebView2: %v" and ends the
// process with exit status 1.
using webViewFactory = std::function<std::unique_ptr<webView>(HWND hwnd, webViewConfig cfg)>;
[[nodiscard]] std::unique_ptr<webView> embedWebView2(HWND hwnd, webViewConfig cfg);

}  // namespace vt
