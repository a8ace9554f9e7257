#include "inspect/inspect.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/text.hpp"

namespace vt {

std::string formatDuration(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    bool neg = ns < 0;
    std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    std::uint64_t ms = (mag + 500000) / 1000000;  // halves away from zero
    std::uint64_t h = ms / 3600000;
    std::uint64_t m = (ms / 60000) % 60;
    std::uint64_t s = (ms / 1000) % 60;
    std::uint64_t frac = ms % 1000;
    std::string out = neg && ms != 0 ? "-" : "";
    if (h > 0) out += std::to_string(h) + "h";
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += std::to_string(s);
    if (frac != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03u", static_cast<unsigned>(frac));
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    out += "s";
    return out;
}

std::string baseName(std::string_view path) {
    auto i = path.find_last_of("\\/");
    return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

namespace {

bool startsFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalFoldAscii(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string resolveDriverPath(std::string_view raw, std::string_view systemRoot) {
    std::string_view p = trimSpace(raw);
    if (p.size() >= 2 && p.front() == '"') {
        auto end = p.find('"', 1);
        p = p.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    }
    std::string root(systemRoot);
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    if (startsFold(p, "\\??\\") || startsFold(p, "\\\\?\\")) {
        p.remove_prefix(4);
        if (startsFold(p, "UNC\\")) {  // \\server\share\...
            std::string unc = "\\";
            unc += p.substr(3);
            return unc;
        }
    }
    if (startsFold(p, "\\SystemRoot\\")) return root + std::string(p.substr(11));
    if (startsFold(p, "%SystemRoot%\\")) return root + std::string(p.substr(12));
    if (startsFold(p, "\\Windows\\")) {
        std::string drive = root.size() >= 2 && root[1] == ':' ? root.substr(0, 2) : std::string("C:");
        return drive + std::string(p);
    }
    bool hasDrive = p.size() >= 2 && p[1] == ':';
    if (!hasDrive && !p.empty() && p.front() != '\\') return root + "\\" + std::string(p);
    return std::string(p);
}

std::optional<std::pair<std::string, std::string>> parseVidPid(std::string_view id) {
    std::string low = asciiLower(id);
    auto field = [&low](std::string_view tag) -> std::optional<std::string> {
        for (std::string_view sep : {"_", "&"}) {
            std::string key = std::string(tag) + std::string(sep);
            auto i = low.find(key);
            if (i == std::string::npos) continue;
            i += key.size();
            size_t n = 0;
            while (i + n < low.size() && std::isxdigit(static_cast<unsigned char>(low[i + n]))) n++;
            // "VID_046D" carries four digits, the Bluetooth form "VID&0002045E" eight, the
            // last four of which are the id.
            if (n == 4) return low.substr(i, 4);
            if (n == 8) return low.substr(i + 4, 4);
        }
        return std::nullopt;
    };
    auto vid = field("vid");
    auto pid = field("pid");
    if (!vid || !pid) return std::nullopt;
    return std::make_pair(*vid, *pid);
}

std::int64_t coverPercent(const rect32& g, const rect32& o) {
    std::int64_t gw = std::int64_t{g.right} - g.left, gh = std::int64_t{g.bottom} - g.top;
    if (gw <= 0 || gh <= 0) return 0;
    std::int64_t iw = std::min<std::int64_t>(g.right, o.right) - std::max<std::int64_t>(g.left, o.left);
    std::int64_t ih = std::min<std::int64_t>(g.bottom, o.bottom) - std::max<std::int64_t>(g.top, o.top);
    if (iw <= 0 || ih <= 0) return 0;
    // share * 100 + 0.5, truncated, in exact integer arithmetic.
    std::int64_t covered = iw * ih, area = gw * gh;
    return (200 * covered + area) / (2 * area);
}

}  // namespace vt
