/*
 * Decides from text alone where an update is looked for and whether a package may be fetched. The
 * manifest and signature addresses are built from the web base; the bytes found there go through
 * the two decoders, and the package address is then compared with the same web base. One URL
 * splitter serves the address check and the origin, and one version parser serves the manifest,
 * the comparison and the package file names, so each pair of answers agrees. No mutable state is
 * kept, and bad input comes back as an error, an empty optional or a reason.
 */
#include "update/update.hpp"

#include <algorithm>
#include <cctype>

#include "base/json.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

std::string_view trimmedBase(std::string_view webBase) {
    while (webBase.ends_with('/')) webBase.remove_suffix(1);
    return webBase;
}

struct urlParts {
    std::string scheme;  // lowercase
    std::string host;    // lowercase, brackets kept for IPv6
    std::string port;    // empty for the scheme's default
    std::string path;
};

bool hostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// An absolute http(s) URL without user info or fragment, whose host is a plain name or
// address (letters, digits, '-' and '.', or an IPv6 address in brackets) and whose port, when
// given, is a number from 1 to 65535; none for anything else. Stricter than the URL grammar on
// purpose: whatever this accepts, WinHttpCrackUrl splits the same way.
std::optional<urlParts> splitURL(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '@' || c == '#' || c == '%') return std::nullopt;
    urlParts p;
    // The lowercase copy serves only to recognise the scheme. The rest is cut from the original
    // text, so the path keeps its case.
    const std::string lower = asciiLower(url);
    std::string_view rest;
    if (lower.starts_with("https://")) {
        p.scheme = "https";
        rest = url.substr(8);
    } else if (lower.starts_with("http://")) {
        p.scheme = "http";
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    const size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    p.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    if (authority.empty()) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // A bracketed host must be cut at its ']' first, because its own colons would otherwise pass
    // for the port separator: "[::1]:80" gives host "[::1]" and port "80".
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
            hasPort = true;
        }
    } else {
        // The first colon splits. A second one falls into the port and fails its digit test, as in
        // "h:80:90".
        if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            hasPort = true;
        }
        for (char c : asciiLower(host))
            if (!hostChar(c)) return std::nullopt;
    }
    if (host.empty() || host == "[]") return std::nullopt;
    if (hasPort) {
        // Five digits at most keep the sum below 100000, so it cannot overflow. A bare "h:" is
        // refused, not taken as the default port.
        if (port.empty() || port.size() > 5) return std::nullopt;
        long n = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 65535) return std::nullopt;
        // Writing the number back drops leading zeros, so "0443" and "443" compare equal.
        p.port = std::to_string(n);
    }
    if (p.port == (p.scheme == "https" ? "443" : "80")) p.port.clear();
    p.host = asciiLower(host);
    return p;
}

bool loopbackHost(std::string_view h) { return h == "localhost" || h == "[::1]" || h.starts_with("127."); }

// True for empty text as well; a caller that needs digits must check the length itself.
bool isHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Gives -1 for '=' too, so padding has to be handled before the call.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

const error errNotPublished = error::make("no hay nada publicado (404)");

std::string downloadPageURL(std::string_view webBase) { return std::string(trimmedBase(webBase)) + "/descargas/ac/"; }

std::string manifestURL(std::string_view webBase) { return downloadPageURL(webBase) + "version.json"; }

std::string signatureURL(std::string_view webBase) { return manifestURL(webBase) + ".sig"; }

// Stops at the first problem. All four members are looked for before any is read, so an absent one
// is reported by name and not as a type error.
result<updateManifest> decodeManifest(std::string_view bytes) {
    auto v = parseJSON(bytes);
    if (!v) return fail(error::wrap("manifiesto de actualización", v.error()));
    if (!v->is_object()) return fail("manifiesto de actualización: no es un objeto JSON");
    updateManifest m;
    for (const char* key : {"version", "url", "sha256", "size"})
        if (!v->contains(key)) return fail(strf("manifiesto de actualización: falta \"%s\"", key));
    if (error e = getString(*v, "version", m.version)) return fail(error::wrap("manifiesto de actualización", e));
    if (error e = getString(*v, "url", m.url)) return fail(error::wrap("manifiesto de actualización", e));
    if (error e = getString(*v, "sha256", m.sha256)) return fail(error::wrap("manifiesto de actualización", e));
    if (error e = getInt64(*v, "size", m.size)) return fail(error::wrap("manifiesto de actualización", e));
    if (!parseVersion(m.version))
        return fail(strf("manifiesto de actualización: versión no válida \"%s\"", printableText(m.version).c_str()));
    if (m.sha256.size() != 64 || !isHex(m.sha256))
        return fail("manifiesto de actualización: el SHA-256 no tiene 64 dígitos hexadecimales");
    m.sha256 = asciiLower(m.sha256);
    if (m.size < 1 || m.size > maxPackageSize)
        return fail(strf("manifiesto de actualización: tamaño fuera de rango (%lld bytes; hasta %lld)",
                         static_cast<long long>(m.size), static_cast<long long>(maxPackageSize)));
    return m;
}

// Each part takes at most six digits; a seventh stays unread and fails the following '.' or end
// test. A leading zero is refused unless the part is just "0", so a version has a single spelling:
// "1.2.0" passes, "1.02.0" does not.
std::optional<std::array<int, 3>> parseVersion(std::string_view v) {
    std::array<int, 3> out{};
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= v.size() || v[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t start = i;
        int n = 0;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9' && i - start < 6) n = n * 10 + (v[i++] - '0');
        if (i == start || (v[start] == '0' && i - start > 1)) return std::nullopt;
        out[part] = n;
    }
    if (i != v.size()) return std::nullopt;
    return out;
}

// Arrays compare part by part as numbers, so 0.10.0 is later than 0.9.5, which a text comparison
// would reverse. If either text is not a version the answer is false.
bool isNewerVersion(std::string_view candidate, std::string_view current) {
    auto a = parseVersion(candidate);
    auto b = parseVersion(current);
    return a && b && *a > *b;
}

std::string checkPackageURL(std::string_view url, std::string_view webBase) {
    auto u = splitURL(url);
    if (!u) return strf("la dirección del paquete no es una URL válida: \"%s\"", printableText(url).c_str());
    auto b = splitURL(trimmedBase(webBase));
    if (!b) return "la dirección de Veltrano no es válida";
    if (u->scheme != b->scheme || u->host != b->host || u->port != b->port)
        return strf("el paquete no está en %s: \"%s\"", printableText(trimmedBase(webBase)).c_str(),
                    printableText(url).c_str());
    // The schemes are already known to match, so this one test covers the web base too.
    if (u->scheme == "http" && !loopbackHost(u->host))
        return strf("el paquete no se baja por https: \"%s\"", printableText(url).c_str());
    return {};
}

std::optional<urlOrigin> urlOriginOf(std::string_view url) {
    auto p = splitURL(url);
    if (!p) return std::nullopt;
    urlOrigin o{.scheme = p->scheme, .host = p->host};
    // Brackets go so that the host has the same form as the one crackedOrigin produces.
    if (o.host.starts_with('[')) o.host = o.host.substr(1, o.host.size() - 2);
    // stoi cannot throw here: splitURL leaves either an empty port or a number from 1 to 65535.
    o.port = p->port.empty() ? (p->scheme == "https" ? 443 : 80) : std::stoi(p->port);
    return o;
}

// Each character adds six bits, and a byte leaves as soon as eight are waiting: two characters
// make 12 bits, one byte out and 4 kept. Older bits shift out of the top of the accumulator, which
// does no harm as only the newest are read. The 64 bytes take 86 characters and two '='.
result<std::array<std::uint8_t, 64>> decodeSignature(std::string_view text) {
    text = trimSpace(text);
    std::string bytes;
    unsigned acc = 0;
    int bits = 0;
    size_t pad = 0;
    for (char c : text) {
        if (c == '=') {
            ++pad;
            continue;
        }
        const int v = base64Value(c);
        // Refuses data after padding, and also blanks or line ends inside the text, since only the
        // outer ones were trimmed.
        if (v < 0 || pad > 0) return fail("firma del manifiesto: no es base64");
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    if (pad > 2 || (text.size() % 4) != 0) return fail("firma del manifiesto: no es base64");
    if (bytes.size() != 64) return fail(strf("firma del manifiesto: %zu bytes en lugar de 64", bytes.size()));
    std::array<std::uint8_t, 64> out{};
    for (size_t i = 0; i < 64; ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
    return out;
}

bool developmentKeyTrusted(std::string_view webBase) {
    // Exactly http://127.0.0.1 with a port, nothing after it but one optional slash.
    constexpr std::string_view head = "http://127.0.0.1:";
    // Takes off a single slash; a second one would stay in the port and fail the digit test.
    if (webBase.ends_with('/')) webBase.remove_suffix(1);
    if (!webBase.starts_with(head)) return false;
    const std::string_view port = webBase.substr(head.size());
    // Refusing a first digit of '0' rules out port 0 and padded spellings, so only the upper limit
    // is left to test at the end.
    if (port.empty() || port.size() > 5 || port[0] == '0') return false;
    long n = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    return n <= 65535;
}

// The division rounds down and the added second covers the remainder. 1 MiB gives 17 s, raised to
// the 60 s floor; the largest package, 64 MiB, gives 1025 s.
duration packageDeadline(std::int64_t size) {
    const std::int64_t seconds = size / packageMinRate + 1;
    return std::max<duration>(packageDeadlineFloor, std::chrono::seconds(seconds));
}

std::string packageFileName(std::string_view version) { return "VeltranoAC-" + std::string(version) + ".msi"; }

std::optional<std::string> packageFileVersion(std::string_view name) {
    constexpr std::string_view head = "VeltranoAC-", tail = ".msi";
    // The name must be longer than both fixed parts together, which also keeps the length
    // subtraction below from wrapping around.
    if (name.size() <= head.size() + tail.size() || !asciiLower(name).starts_with(asciiLower(head)) ||
        !asciiLower(name).ends_with(tail))
        return std::nullopt;
    std::string_view v = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (!parseVersion(v)) return std::nullopt;
    return std::string(v);
}

// The count starts at 1, so one failure picks the first entry; zero or less means no pause. The
// two tests keep the index inside the table, so a change in its length must also change the limit
// of 3.
duration retryPause(int failures) {
    static constexpr duration pauses[] = {std::chrono::minutes(10), std::chrono::minutes(30), std::chrono::hours(2)};
    if (failures < 1) return duration::zero();
    if (failures > 3) return std::chrono::hours(6);
    return pauses[failures - 1];
}

}  // namespace vt
