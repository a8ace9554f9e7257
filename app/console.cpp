#include "app/console.hpp"

#include "base/text.hpp"
#include "lang/lang.hpp"

namespace vt {

namespace {

// Characters of general category Cf that a terminal draws as nothing yet that change how the
// text around them reads: a code with U+202E (right-to-left override) shows reversed.
bool invisibleFormat(char32_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string consoleText(std::string_view s) {
    const std::string printable = printableText(s);
    std::string out;
    out.reserve(printable.size());
    std::string_view p = printable;
    for (size_t i = 0; i < p.size();) {
        size_t from = i;
        if (invisibleFormat(decodeRune(p, i)))
            out += ' ';
        else
            out.append(p.substr(from, i - from));
    }
    return out;
}

std::string pairCodeLines(std::string_view code, std::string_view link) {
    return tr(textKey::consolePairCode, {{"code", consoleText(code)}}) + "\n" +
           tr(textKey::consolePairPage, {{"link", consoleText(link)}}) + "\n";
}

}  // namespace vt
