#include "desktop/window/page_origin.hpp"

#include "base/text.hpp"
#include "desktop/window/serve.hpp"

namespace vt {

bool onPageOrigin(std::string_view url) noexcept {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || !equalFoldAscii(url.substr(0, scheme.size()), scheme)) return false;
    std::string_view rest = url.substr(scheme.size());
    // The authority runs to the first "/", "?" or "#"; anything in it but the host and a port
    // (user information, a backslash, an escape) makes the URL foreign.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view host = authority;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (authority.substr(colon + 1) != "443") return false;
    }
    return equalFoldAscii(host, uiHost);
}

std::string urlForLog(std::string_view url, std::size_t max) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < url.size() && n < max; ++n) (void)decodeRune(url, i);
    if (i >= url.size()) return printableText(url);
    return printableText(url.substr(0, i)) + "…";
}

}  // namespace vt
