#pragma once
// Text helpers shared by every unit: UTF-8/UTF-16 conversion, hexadecimal, case and blanks.
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vt {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
[[nodiscard]] std::u16string utf8To16(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string utf16To8(std::u16string_view s);
// The same for wchar_t text (UTF-16 on Windows).
[[nodiscard]] std::wstring widen(std::string_view s);
[[nodiscard]] std::string narrow(std::wstring_view s);

// Lowercase hexadecimal, two digits per byte, high nibble first.
[[nodiscard]] std::string hexLower(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hexLower(std::string_view bytes);
[[nodiscard]] std::string hexUpper(std::span<const std::uint8_t> bytes);

// Decodes the UTF-8 code point at s[i] and advances i past it; an invalid or cut
// sequence yields U+FFFD and advances by one byte.
[[nodiscard]] char32_t decodeRune(std::string_view s, size_t& i);

// A text fit for one log line: every C0 and C1 control, DEL and the line and paragraph
// separators (U+2028, U+2029) become a blank; each byte that is not valid UTF-8 becomes
// U+FFFD. Everything else (accents included) is kept as it is.
[[nodiscard]] std::string printableText(std::string_view s);

// ASCII lower-casing (bytes outside A-Z are kept).
[[nodiscard]] std::string asciiLower(std::string_view s);
// Removes leading and trailing white space (blank, tab, CR, LF, VT, FF).
[[nodiscard]] std::string_view trimSpace(std::string_view s);
[[nodiscard]] bool equalFoldAscii(std::string_view a, std::string_view b);

// Escapes a text as a URL query value: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte "%" and two uppercase hexadecimal digits.
[[nodiscard]] std::string queryEscape(std::string_view s);

// printf-style formatting into a std::string.
[[nodiscard]] std::string strf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
[[nodiscard]] std::string vstrf(const char* fmt, va_list ap);

}  // namespace vt
