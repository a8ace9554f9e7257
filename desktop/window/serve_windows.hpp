#pragma once
// Serving the page on Windows: the system's own content types, and the answers to the web
// view's resource requests.
#include <cstdint>
#include <span>
#include <string_view>

#include "desktop/window/serve.hpp"
#include "desktop/window/webview2_windows.hpp"

namespace vt {

// Reads the "Content Type" value of HKEY_CLASSES_ROOT\<ext>; nullopt when the
// system has none registered. Any thread; each call reads the registry afresh.
[[nodiscard]] std::optional<std::string> registryContentType(std::string_view ext);

// A lookup for serveUIRequest backed by registryContentType.
[[nodiscard]] const contentTypeLookup& systemContentTypes();

// Calls the object's Release (the third entry of its IUnknown table); null is ignored.
template <class I>
void comRelease(I* object) noexcept {
    if (object) object->Release();
}

// A resource response built by `env`: the status line, `headers` (lines joined by CR LF) and,
// when `body` is not empty, a read-only memory stream holding a copy of it. The caller owns
// the one reference of the result. Window thread.
[[nodiscard]] result<wv2::ComPtr<wv2::ICoreWebView2WebResourceResponse>> newWebResponse(
    wv2::ICoreWebView2Environment* env, std::span<const std::uint8_t> body, int statusCode, std::string_view reason,
    std::string_view headers);

// The web-resource-requested handler: answers a request of the page's origin from the
// embedded tree (serveUIRequest with the system's content types) and leaves any other
// request to the web view. Failures are logged; nothing is thrown. Window thread.
void serveUI(wv2::ICoreWebView2Environment* env, wv2::ICoreWebView2WebResourceRequestedEventArgs* args);

}  // namespace vt
