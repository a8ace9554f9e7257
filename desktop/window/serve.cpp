#include "desktop/window/serve.hpp"

#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"

namespace vt {

std::atomic<bool> debugServe{false};

std::string_view extensionOf(std::string_view name) noexcept {
    for (std::size_t i = name.size(); i > 0; --i) {
        char c = name[i - 1];
        if (c == '/') break;
        if (c == '.') return name.substr(i - 1);
    }
    return {};
}

namespace {

struct typeRow {
    std::string_view ext;
    std::string_view type;
};
// The page's own file kinds always get these types: a PC with a misregistered
// type (HKCR\.css as "text/plain" is a known trap) must not break the page.
constexpr typeRow fixedTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
};

// A registered type goes into a header line as it is: only printable ASCII, so a value
// with a line break (or anything else a header cannot carry) can add nothing to the answer.
bool usableType(std::string_view type) {
    if (type.empty() || type.size() > 200) return false;
    for (unsigned char c : type)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

std::string withCharset(std::string type) {
    if (type.starts_with("text/") && asciiLower(type).find("charset=") == std::string::npos) {
        type += "; charset=utf-8";
    }
    return type;
}

}  // namespace

std::string contentTypeFor(std::string_view ext, const contentTypeLookup* platform) {
    if (ext.empty()) return "application/octet-stream";
    const std::string lower = asciiLower(ext);
    for (const auto& r : fixedTypes) {
        if (r.ext == lower) return std::string(r.type);
    }
    if (platform && *platform) {
        if (auto t = (*platform)(lower); t && usableType(*t)) return withCharset(std::move(*t));
    }
    return "application/octet-stream";
}

std::string cleanPath(std::string_view name) {
    std::vector<std::string_view> segs;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        std::string_view seg = name.substr(i, j - i);
        if (seg.empty() || seg == ".") {
            // repeated slash or current folder
        } else if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
        } else {
            segs.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (auto s : segs) {
        out += '/';
        out += s;
    }
    return out.empty() ? "/" : out;
}

std::optional<uiResponse> serveUIRequest(std::string_view url, const embeddedTree& tree,
                                         const contentTypeLookup* platform) {
    if (!url.starts_with(uiOrigin)) return std::nullopt;
    if (debugServe.load(std::memory_order_relaxed)) logLine(strf("ventana: pide %.*s", int(url.size()), url.data()));

    std::string_view rest = url.substr(uiOrigin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    uiResponse r;
    r.name = rest.empty() ? "index.html" : std::string(rest);
    const std::string clean = cleanPath(r.name);
    r.path = clean == "/" ? std::string("ui") : "ui" + clean;
    r.contentType = contentTypeFor(extensionOf(r.name), platform);
    r.headers = "Content-Type: " + r.contentType + "\r\nCache-Control: no-store";
    if (const auto* f = tree.file(r.path)) {
        r.found = true;
        r.statusCode = 200;
        r.reason = "OK";
        r.body = f->bytes;
    } else {
        r.reason = "Not Found";
    }
    return r;
}

}  // namespace vt
