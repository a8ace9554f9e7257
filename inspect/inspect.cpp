/*
 * Holds the decisions of the host inspection as functions of their arguments alone: text and path
 * clean-up, parsing of device ids and of a process list, choice of the game process, and rectangle
 * coverage. They share no state and can be called in any order. Two of them build on others here:
 * distinctInputDevices keys its result on parseVidPid, and chooseGame ranks candidates with
 * inGameLayout. Malformed input gives an error, nullopt or a neutral value.
 */
#include "inspect/inspect.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/text.hpp"

namespace vt {

std::string formatDuration(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    bool neg = ns < 0;
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude
    // does not fit in a signed one.
    std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    std::uint64_t ms = (mag + 500000) / 1000000;  // halves away from zero
    std::uint64_t h = ms / 3600000;
    std::uint64_t m = (ms / 60000) % 60;
    std::uint64_t s = (ms / 1000) % 60;
    std::uint64_t frac = ms % 1000;
    // A negative duration that rounds to zero loses its sign: -400000 ns gives 0s.
    std::string out = neg && ms != 0 ? "-" : "";
    if (h > 0) out += std::to_string(h) + "h";
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += std::to_string(s);
    if (frac != 0) {
        char buf[8];
        // Padding to three digits keeps the place value: 50 ms gives .050, then .05. As frac is
        // not 0, the trimming stops at a digit before it reaches the point.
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
        // The text starts at index 1, so its length is end - 1. Whatever follows the closing quote
        // is dropped, and without a closing quote the rest is taken.
        p = p.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    }
    std::string root(systemRoot);
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    if (startsFold(p, "\\??\\") || startsFold(p, "\\\\?\\")) {
        p.remove_prefix(4);
        if (startsFold(p, "UNC\\")) {  // \\server\share\...
            std::string unc = "\\";
            // The separator after UNC stays and gets one more in front: UNC\srv\x becomes \\srv\x.
            unc += p.substr(3);
            return unc;
        }
    }
    // The count leaves out the last backslash of the prefix, which then joins the rest to root:
    // \SystemRoot\a.sys under C:\Windows gives C:\Windows\a.sys. This is why root lost its
    // trailing separators above.
    if (startsFold(p, "\\SystemRoot\\")) return root + std::string(p.substr(11));
    if (startsFold(p, "%SystemRoot%\\")) return root + std::string(p.substr(12));
    if (startsFold(p, "\\Windows\\")) {
        // This form names no drive, so it is taken from root, or C: when root does not start with
        // one.
        std::string drive = root.size() >= 2 && root[1] == ':' ? root.substr(0, 2) : std::string("C:");
        return drive + std::string(p);
    }
    bool hasDrive = p.size() >= 2 && p[1] == ':';
    // A relative path is taken from the Windows folder: system32\a.sys becomes
    // C:\Windows\system32\a.sys. An empty path, one with a drive or one with another leading
    // backslash is returned as it is.
    if (!hasDrive && !p.empty() && p.front() != '\\') return root + "\\" + std::string(p);
    return std::string(p);
}

std::optional<std::pair<std::string, std::string>> parseVidPid(std::string_view id) {
    std::string low = asciiLower(id);
    auto field = [&low](std::string_view tag, bool sourced) -> std::optional<std::string> {
        // The underscore form is tried first. Only the first place where each key occurs is
        // examined, and a digit count that is not accepted moves on to the other separator.
        for (std::string_view sep : {"_", "&"}) {
            std::string key = std::string(tag) + std::string(sep);
            auto i = low.find(key);
            if (i == std::string::npos) continue;
            i += key.size();
            size_t n = 0;
            while (i + n < low.size() && std::isxdigit(static_cast<unsigned char>(low[i + n]))) n++;
            // "VID_046D" carries four digits, the Bluetooth form "VID&0002045E" eight and the
            // Bluetooth LE form "VID&02046D" six: a source (01 Bluetooth SIG, 02 USB-IF) and
            // the id. The id is the last four.
            if (n == 4) return low.substr(i, 4);
            // vid&0002045e gives 045e.
            if (n == 8) return low.substr(i + 4, 4);
            if (sourced && n == 6 && (low.compare(i, 2, "01") == 0 || low.compare(i, 2, "02") == 0))
                return low.substr(i + 2, 4);
        }
        return std::nullopt;
    };
    auto vid = field("vid", true);
    // Six digits are accepted for the vendor only, since the product id carries no source in
    // front.
    auto pid = field("pid", false);
    if (!vid || !pid) return std::nullopt;
    return std::make_pair(*vid, *pid);
}

result<std::vector<procEntry>> parseProcessInformation(std::span<const std::uint8_t> buf, std::uintptr_t at) {
    // SYSTEM_PROCESS_INFORMATION: NextEntryOffset at 0, ImageName (Length, MaximumLength,
    // Buffer) at 0x38, UniqueProcessId at 0x50; the thread records follow each entry.
    constexpr std::size_t minEntry = 0x60;
    std::vector<procEntry> out;
    if (buf.empty()) return out;
    for (std::size_t off = 0;;) {
        // off stays within the buffer because next is checked before it is added, so this
        // subtraction cannot wrap.
        if (buf.size() - off < minEntry) return fail("lista de procesos no válida: entrada incompleta");
        const std::uint8_t* e = buf.data() + off;
        std::uint32_t next = readLE<std::uint32_t>(e);
        std::uint16_t len = readLE<std::uint16_t>(e + 0x38);
        std::uint64_t name = readLE<std::uint64_t>(e + 0x40);
        procEntry p;
        p.pid = static_cast<std::uint32_t>(readLE<std::uint64_t>(e + 0x50));
        if (len > 0) {
            // The order of the tests matters: each one makes the next subtraction valid. With at
            // 0x1000, a buffer of 0x200 bytes and a name at 0x11F0, 0x10 bytes remain, so a length
            // of 0x20 is refused.
            if (len % 2 != 0 || name < at || name - at > buf.size() || buf.size() - (name - at) < len)
                return fail("lista de procesos no válida: nombre fuera de la lista");
            std::wstring w(len / 2, L'\0');
            std::memcpy(w.data(), buf.data() + (name - at), len);
            p.name = narrow(w);
        } else if (p.pid == 0) {
            p.name = "[System Process]";
        }
        out.push_back(std::move(p));
        if (next == 0) return out;
        // Requiring at least minEntry makes each step move forward, so the walk ends even on a
        // damaged list.
        if (next < minEntry || next > buf.size() - off) return fail("lista de procesos no válida: desplazamiento");
        off += next;
    }
}

bool inGameLayout(std::string_view path) {
    return path.size() >= gameImageTail.size() &&
           equalFoldAscii(path.substr(path.size() - gameImageTail.size()), gameImageTail);
}

std::size_t chooseGame(const std::vector<gameCandidate>& c) {
    // The layout weighs 2 and the window 1, so a candidate in the layout without a window still
    // beats one with only a window. The strict comparison below keeps the earlier candidate on a
    // tie.
    auto rank = [](const gameCandidate& g) { return (inGameLayout(g.imagePath) ? 2 : 0) + (g.visibleWindow ? 1 : 0); };
    std::size_t best = 0;
    for (std::size_t i = 1; i < c.size(); i++)
        if (rank(c[i]) > rank(c[best])) best = i;
    return best;
}

std::vector<inputDeviceInfo> distinctInputDevices(const std::vector<hidDevice>& devices) {
    // The map's key order supplies the sorting by vendor and then product.
    std::map<std::pair<std::string, std::string>, std::string> found;
    for (const auto& d : devices) {
        for (const auto& id : d.hardwareIds) {
            if (auto vp = parseVidPid(id)) {
                found.emplace(std::move(*vp), d.description);  // an earlier device keeps its entry
                break;
            }
        }
    }
    std::vector<inputDeviceInfo> out;
    out.reserve(found.size());
    for (auto& [k, desc] : found) out.push_back({k.first, k.second, desc});
    return out;
}

std::int64_t coverPercent(const rect32& g, const rect32& o) {
    // Each side is below 2^32 and each area below 2^64 in unsigned 64 bits; the rounding step
    // (200 times the covered area) needs 72 bits and is done in 128.
    __extension__ using u128 = unsigned __int128;
    auto extent = [](std::int32_t lo, std::int32_t hi) -> std::uint64_t {
        // Widening comes before the subtraction because a side can reach 2^32 - 1. Reversed or
        // touching edges count as 0, which is how rectangles that do not meet get no overlap.
        return hi > lo ? static_cast<std::uint64_t>(std::int64_t{hi} - lo) : 0;
    };
    const std::uint64_t gw = extent(g.left, g.right), gh = extent(g.top, g.bottom);
    const std::uint64_t iw = extent(std::max(g.left, o.left), std::min(g.right, o.right));
    const std::uint64_t ih = extent(std::max(g.top, o.top), std::min(g.bottom, o.bottom));
    // This also keeps a zero area out of the division below.
    if (gw == 0 || gh == 0 || iw == 0 || ih == 0) return 0;
    // share * 100 + 0.5, truncated, in exact integer arithmetic.
    const u128 covered = u128{iw} * ih, area = u128{gw} * gh;
    // Adding half the divisor rounds to nearest: 1 of 3 covered gives 203 / 6 = 33, and 2 of 3
    // gives 403 / 6 = 67.
    return static_cast<std::int64_t>((200 * covered + area) / (2 * area));
}

}  // namespace vt
