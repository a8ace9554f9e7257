/*
 * Converts text between UTF-8 and UTF-16 and supplies the hexadecimal, trimming, escaping and
 * formatting helpers. Conversions go through single code points: decodeUtf8 reads one and
 * appendUtf8 writes one. decodeRune, toUtf16 and printableText all rely on decodeUtf8, so they
 * agree on what is invalid and where reading resumes. No function keeps state between calls.
 */
#include "base/text.hpp"

#include <cstdarg>
#include <cstdio>

namespace vt {

namespace {

// Decodes one code point from UTF-8 at s[i]; advances i. Returns U+FFFD for invalid input.
char32_t decodeUtf8(std::string_view s, size_t& i) {
    // The caller guarantees i < s.size(). The cast matters because char may be signed, and the
    // comparisons below need 0 to 255.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    // min is the smallest value that needs len bytes. It exposes overlong forms: C0 80 decodes to
    // 0, below 0x80, and is rejected.
    char32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07, min = 0x10000;
    else {
        ++i;
        return 0xFFFD;
    }
    // Keeps the loop below inside the view when a sequence is cut off at the end.
    if (i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so valid text after it survives: E2 41 42 yields
            // U+FFFD, then "A" and "B".
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 B1 gives (3 << 6) | 0x31 = 0xF1, "ñ".
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(len);
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

template <class Str>
Str toUtf16(std::string_view s) {
    Str out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = decodeUtf8(s, i);
        if (cp >= 0x10000) {
            // Splits the remaining 20 bits into a surrogate pair: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            cp -= 0x10000;
            out += static_cast<typename Str::value_type>(0xD800 + (cp >> 10));
            out += static_cast<typename Str::value_type>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<typename Str::value_type>(cp);
        }
    }
    return out;
}

template <class View>
std::string fromUtf16(View s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t u = static_cast<char16_t>(s[i]);
        // A high surrogate in the last position has no partner to read and falls through to the
        // replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            char32_t lo = static_cast<char16_t>(s[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // The reverse of the split in toUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        appendUtf8(out, u);
    }
    return out;
}

std::string hexWith(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // digits must hold at least 16 characters, as each nibble is used directly as an index.
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace

char32_t decodeRune(std::string_view s, size_t& i) { return decodeUtf8(s, i); }

std::u16string utf8To16(std::string_view s) { return toUtf16<std::u16string>(s); }
std::string utf16To8(std::u16string_view s) { return fromUtf16(s); }
std::wstring widen(std::string_view s) { return toUtf16<std::wstring>(s); }
std::string narrow(std::wstring_view s) { return fromUtf16(s); }

std::string hexLower(std::span<const std::uint8_t> bytes) { return hexWith(bytes, "0123456789abcdef"); }
std::string hexLower(std::string_view bytes) {
    return hexLower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
std::string hexUpper(std::span<const std::uint8_t> bytes) { return hexWith(bytes, "0123456789ABCDEF"); }

std::string printableText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t from = i;
        char32_t cp = decodeUtf8(s, i);
        // A control becomes one blank per code point, so the two bytes of U+0085 leave a single
        // space.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            out += ' ';
        else if (cp == 0xFFFD)
            appendUtf8(out, cp);  // an invalid byte, or U+FFFD itself
        else
            out.append(s.substr(from, i - from));
    }
    return out;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trimSpace(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
    // Comparing sizes first avoids building two lowered copies when the texts cannot match.
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string queryEscape(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F: "ñ" becomes %C3%B1.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string vstrf(const char* fmt, va_list ap) {
    va_list ap2;
    // Formatting runs twice, once to measure and once to write, and vsnprintf uses up its va_list,
    // so the first pass gets a copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    std::string out;
    // An empty result and a formatting error (negative n) both return an empty string.
    if (n > 0) {
        // The extra byte is room for the terminating zero vsnprintf writes; the second resize
        // drops it.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    return out;
}

std::string strf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out = vstrf(fmt, ap);
    va_end(ap);
    return out;
}

}  // namespace vt
