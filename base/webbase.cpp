/*
 * Checks a web base address step by step, from raw characters through scheme, authority and port
 * to the rule that plain http needs a loopback host. The first failed step returns the message for
 * the user, and an empty string means accepted. No name is resolved: the loopback helpers judge
 * the host by its spelling alone.
 */
#include "base/webbase.hpp"

#include <cstddef>
#include <string_view>

#include "base/settings.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

bool isDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A dotted-quad IPv4 address in 127.0.0.0/8, each part a decimal number of at most 255.
bool isLoopbackV4(std::string_view h) {
    int parts = 0;
    int first = -1;
    size_t i = 0;
    while (true) {
        size_t dot = h.find('.', i);
        std::string_view p = h.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        // The length cap comes before stoi, so the conversion cannot overflow. An empty part, as
        // in "127..0.1", fails isDigits.
        if (!isDigits(p) || p.size() > 3) return false;
        int v = std::stoi(std::string(p));
        if (v > 255) return false;
        if (parts == 0) first = v;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4 && first == 127;
}

bool isLoopbackHost(std::string_view host) {
    std::string h = asciiLower(host);
    if (h == "localhost" || h == "localhost.") return true;
    if (h == "[::1]" || h == "[0:0:0:0:0:0:0:1]") return true;
    return isLoopbackV4(h);
}

}  // namespace

std::string checkWebBase(const std::string& url) {
    const std::string bad = strf(
        "--api debe ser una URL absoluta https:// (o http:// para un servidor en esta misma PC), por ejemplo %s, "
        "sin consulta ni fragmento: \"%s\"",
        defaultWebBase, url.c_str());
    // The loop variable is unsigned so that bytes from 0x80 up do not compare as negative and fall
    // under the 0x20 test.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '"') return bad;
    std::string lower = asciiLower(url);
    bool https = lower.starts_with("https://");
    bool http = lower.starts_with("http://");
    if (!https && !http) return bad;
    std::string_view rest = std::string_view(url).substr(https ? 8 : 7);
    if (rest.find_first_of("?#") != std::string_view::npos) return bad;
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos) return bad;
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return bad;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return bad;
            port = after.substr(1);
            if (port.empty()) return bad;
        }
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return bad;
    }
    if (host.empty()) return bad;
    // An empty port here means none was given. Five digits at most keep stoi within int (99999)
    // before the range test.
    if (!port.empty() && (!isDigits(port) || port.size() > 5 || std::stoi(std::string(port)) == 0 ||
                          std::stoi(std::string(port)) > 65535))
        return bad;
    if (http && !isLoopbackHost(host))
        return strf(
            "--api con http:// solo se admite para un servidor en esta misma PC (127.0.0.1, [::1] o localhost); "
            "para cualquier otro usá https://: \"%s\"",
            url.c_str());
    return {};
}

}  // namespace vt
