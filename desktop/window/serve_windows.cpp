/*
 * Answers the web view's requests for the page out of the embedded tree and looks up content types
 * in the registry. serveUI takes the URI from the event, lets serveUIRequest choose the answer
 * with the system lookup at hand, then has newWebResponse turn it into a COM object that it
 * attaches to the event. Leaving serveUI before put_Response means the web view deals with the
 * request itself.
 */
#include "desktop/window/serve_windows.hpp"

#include <windows.h>

#include <shlwapi.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace vt {

std::optional<std::string> registryContentType(std::string_view ext) {
    // Only names with a leading dot, such as ".css", go through. An empty subkey would read the
    // root key itself, and a NUL would cut the key short at c_str().
    if (ext.empty() || ext.front() != '.' || ext.find('\0') != std::string_view::npos) return std::nullopt;
    const std::wstring key = widen(ext);
    wchar_t buf[256];
    // In bytes, as the API counts: 512 here, so 255 characters and the terminator. A longer value
    // fails with ERROR_MORE_DATA and counts as none registered.
    DWORD size = sizeof(buf);
    // RegGetValueW NUL-terminates REG_SZ data and refuses other types with
    // RRF_RT_REG_SZ.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::string v = narrow(std::wstring_view(buf));
    if (v.empty()) return std::nullopt;
    return v;
}

const contentTypeLookup& systemContentTypes() {
    // Built once, on the first call, and kept until exit, so serveUI can pass its address on.
    static const contentTypeLookup lookup = [](std::string_view ext) { return registryContentType(ext); };
    return lookup;
}

}  // namespace vt

namespace vt {

namespace {

// UTF-16 text for the web view; a NUL inside would cut it short, so it is refused.
result<std::wstring> wideText(std::string_view s, const char* what) {
    if (s.find('\0') != std::string_view::npos) return fail(strf("%s con un carácter NUL", what));
    return widen(s);
}

}  // namespace

result<wv2::ComPtr<wv2::ICoreWebView2WebResourceResponse>> newWebResponse(wv2::ICoreWebView2Environment* env,
                                                                          std::span<const std::uint8_t> body,
                                                                          int statusCode, std::string_view reason,
                                                                          std::string_view headers) {
    IStream* stream = nullptr;
    if (!body.empty()) {
        // SHCreateMemStream copies the bytes; the response takes its own reference.
        stream = SHCreateMemStream(body.data(), static_cast<UINT>(body.size()));
        if (!stream) return fail(wv2::hresultError(E_OUTOFMEMORY));
    }
    // Stands before the text checks so that their early returns also drop the stream's reference;
    // an empty body leaves it null, which comRelease ignores.
    struct releaseStream {
        IStream* s;
        ~releaseStream() { comRelease(s); }
    } guard{stream};
    auto wreason = wideText(reason, "motivo");
    if (!wreason) return fail(wreason.error());
    auto wheaders = wideText(headers, "encabezados");
    if (!wheaders) return fail(wheaders.error());
    wv2::ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
    const HRESULT hr = env->CreateWebResourceResponse(stream, statusCode, wreason->c_str(), wheaders->c_str(),
                                                      response.GetAddressOf());
    if (FAILED(hr)) return fail(wv2::hresultError(hr));
    // A success code with no object becomes an error, so a successful result never holds a null
    // pointer.
    if (!response) return fail(wv2::hresultError(E_FAIL));
    return response;
}

void serveUI(wv2::ICoreWebView2Environment* env, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!env || !args) return;
    wv2::ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.GetAddressOf())) || !request) return;
    wv2::coString uri;
    if (FAILED(request->get_Uri(uri.put())) || !uri.get()) return;
    const auto answer = serveUIRequest(narrow(uri.get()), uiEmbedded, &systemContentTypes());
    if (!answer) return;
    auto response = newWebResponse(env, answer->body, answer->statusCode, answer->reason, answer->headers);
    if (!response) {
        logf("WebView2: respuesta para %s: %s", answer->name.c_str(), response.error().message().c_str());
        return;
    }
    const HRESULT hr = args->put_Response(response->Get());
    if (FAILED(hr)) logf("WebView2: %s: %s", answer->name.c_str(), wv2::hresultError(hr).message().c_str());
}

}  // namespace vt
