// The text helpers every unit shares: a printable line, UTF-8 and UTF-16, query escapes.
#include "base/text.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    const std::string p = printableText(s);
    VT_FUZZ_REQUIRE(fuzzing::validUTF8(p));
    VT_FUZZ_REQUIRE(printableText(p) == p);
    // decodeRune advances i, so the loop needs no step of its own.
    for (std::size_t i = 0; i < p.size();) {
        char32_t c = decodeRune(p, i);
        VT_FUZZ_REQUIRE(c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0) && c != 0x2028 && c != 0x2029);
    }
    const std::string u = utf16To8(utf8To16(s));
    VT_FUZZ_REQUIRE(fuzzing::validUTF8(u));
    // Dividing by 2 drops an odd last byte, so 5 bytes give 2 units. The units are arbitrary, so
    // unpaired surrogates can occur and must still become valid UTF-8.
    std::u16string w(reinterpret_cast<const char16_t*>(data), size / 2);
    VT_FUZZ_REQUIRE(fuzzing::validUTF8(utf16To8(w)));
    for (char c : queryEscape(s))
        VT_FUZZ_REQUIRE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-_.~+%").find(c) != std::string_view::npos);
    const std::string_view t = trimSpace(s);
    // Each end byte is trimmed alone: a space left there would shrink to size 0 and fail the test
    // for 1.
    VT_FUZZ_REQUIRE(t.empty() ||
                    (trimSpace(t.substr(0, 1)).size() == 1 && trimSpace(t.substr(t.size() - 1)).size() == 1));
    VT_FUZZ_REQUIRE(asciiLower(s).size() == s.size() && equalFoldAscii(asciiLower(s), s));
    return 0;
}
