#pragma once
// What the console mode prints: only printable text, whatever the service sent.
#include <string>
#include <string_view>

namespace vt {

// A text from outside (the service, the command line) fit to print on a terminal: every
// control (C0, C1, DEL, CR, LF, ESC), the line and paragraph separators and the invisible
// format characters that reorder or hide text (bidirectional overrides and isolates,
// zero-width characters, the byte order mark, tag characters) become a blank; bytes that are
// not UTF-8 become U+FFFD. Letters with accents and every other visible character stay.
[[nodiscard]] std::string consoleText(std::string_view s);

// The two lines the console shows for a pairing code:
// "Código de vinculación: CODE\nConfirmalo en LINK\n", the code and the link through consoleText.
[[nodiscard]] std::string pairCodeLines(std::string_view code, std::string_view link);

}  // namespace vt
