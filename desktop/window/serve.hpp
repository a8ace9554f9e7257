#pragma once
// Serving the embedded page on the web view's virtual origin: from a request
// URL to the status, headers and bytes of the answer. Portable; the WebView2
// response objects are built from this by the window host.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/ui_tree.hpp"

namespace vt {

// The page's origin: HTTPS on a virtual host name that the web view maps to
// `serveUI` and that never reaches the network (".localhost" names resolve to
// the machine itself).
inline constexpr std::string_view uiHost = "app.veltrano.localhost";
inline constexpr std::string_view uiOrigin = "https://app.veltrano.localhost/";

// Set once at start from --debug-ui in the window process, before any request
// arrives.
extern std::atomic<bool> debugServe;

// The platform's content type for an extension (".png"), or nullopt/empty when
// it has none. On Windows this reads the types registered with the system
// (serve_windows.cpp).
using contentTypeLookup = std::function<std::optional<std::string>(std::string_view ext)>;

// The extension of a requested name: from the last "." of its last "/"-segment
// to the end, dot included; empty when that segment has no dot.
[[nodiscard]] std::string_view extensionOf(std::string_view name) noexcept;

// The content type for an extension. The page's own kinds (.html, .css, .js,
// .png, .jpg, .svg, .woff2) always get their fixed types; any other extension
// gets the platform's type (when `platform` is given and knows one), else
// "application/octet-stream". Extensions compare without regard to ASCII case,
// and a platform "text/" type without a charset gets "; charset=utf-8". A platform
// type that is not 1 to 200 printable ASCII characters (a line break, a control or a
// non-ASCII character) counts as none.
[[nodiscard]] std::string contentTypeFor(std::string_view ext, const contentTypeLookup* platform = nullptr);

// "/" + name cleaned as a slash-separated path (repeated slashes collapsed, "."
// dropped,
// ".." resolved but never above the root), always beginning with "/".
[[nodiscard]] std::string cleanPath(std::string_view name);

struct uiResponse {
    std::string name;  // the requested name (query and fragment cut; "index.html"
                       // for the root)
    std::string path;  // the tree path looked up ("ui/index.html")
    bool found = false;
    int statusCode = 404;                // 200 or 404
    std::string reason;                  // "OK" or "Not Found"
    std::string contentType;             // also set for 404 answers, from the requested extension
    std::string headers;                 // "Content-Type: X\r\nCache-Control: no-store", no final CR LF
    std::span<const std::uint8_t> body;  // the file's bytes in the tree; empty when not found
};

// The answer for a request URL, or nullopt when the URL lies outside `uiOrigin`
// (the request is then left to the web view). Percent escapes are not decoded.
// With `debugServe` set, logs "ventana: pide URL" for each URL of the origin.
// Any thread.
[[nodiscard]] std::optional<uiResponse> serveUIRequest(std::string_view url, const embeddedTree& tree = uiEmbedded,
                                                       const contentTypeLookup* platform = nullptr);

}  // namespace vt
