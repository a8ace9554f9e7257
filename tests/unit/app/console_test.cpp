// The console mode's output: only printable characters of what the service sent, and UTF-8
// text that reaches a pipe as the same bytes. (What a console shows is seen end to end through
// a terminal, test_console.py: Wine's console without a terminal cannot be read back.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/console.hpp"
#include "app/stdtext_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/text.hpp"

using namespace vt;

namespace {

TEST(consoleText, onlyPrintableCharactersReachTheTerminal) {
    struct tc {
        const char* name;
        std::string in, out;
    };
    const tc cases[] = {
        {"plain code", "ABC-234", "ABC-234"},
        {"accents and symbols", "vinculación ñandú € ✓ 𝄞", "vinculación ñandú € ✓ 𝄞"},
        {"line ends", "AB\r\nC\rD\nE", "AB  C D E"},
        {"clear screen and title", "A\x1b[2J\x1b]0;pwned\x07Z", "A [2J ]0;pwned Z"},
        {"CSI as C1", "A\u009b31mZ", "A 31mZ"},
        {"NUL, tab, backspace, DEL", std::string("A\0B\tC\bD\x7f", 8), "A B C D "},
        {"right-to-left override", "ABC-\u202e432", "ABC- 432"},
        {"isolates and marks", "\u2066A\u2069\u200eB\u200f\u061c", " A  B  "},
        {"zero-width and BOM", "A\u200bB\u200dC\ufeffD\u2060", "A B C D "},
        {"soft hyphen and tags", "A\u00adB\U000e0041", "A B "},
        {"line separator", "A\u2028B", "A B"},
        {"invalid bytes", "A\xff\xc3", "A\uFFFD\uFFFD"},
        {"no-break space stays", "A\u00a0B", "A\u00a0B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(consoleText(c.in), c.out);
        EXPECT_EQ(consoleText(c.out), c.out);  // nothing left to filter
    }
}

TEST(consoleText, pairCodeLinesFilterTheCodeAndTheLinkAndKeepTheirOwnLineEnds) {
    EXPECT_EQ(pairCodeLines("ABC-234", "http://127.0.0.1:8787/ac/vincular?code=ABC-234"),
              "Código de vinculación: ABC-234\nConfirmalo en http://127.0.0.1:8787/ac/vincular?code=ABC-234\n");
    // A code that would add a line of its own, move the cursor or clear the screen.
    EXPECT_EQ(pairCodeLines("X\r\nConfirmalo en http://evil\x1b[1A", "https://v\u202e.ar\n"),
              "Código de vinculación: X  Confirmalo en http://evil [1A\nConfirmalo en https://v .ar \n");
}

// Standard output pointed at `h` for the test's length.
struct stdoutTo {
    HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
    explicit stdoutTo(HANDLE h) { SetStdHandle(STD_OUTPUT_HANDLE, h); }
    ~stdoutTo() { SetStdHandle(STD_OUTPUT_HANDLE, before); }
};

TEST(writeStdText, aPipeGetsTheUtf8BytesAsTheyAre) {
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 1 << 16));
    uniqueHandle reader(r), writer(w);
    const std::string text = "estado: Iniciando…\nCódigo de vinculación: ABC-234\n";
    {
        stdoutTo redirect(writer.get());
        ASSERT_EQ(writeStdText(STD_OUTPUT_HANDLE, text), 0u);
    }
    writer.reset();
    std::string got(256, '\0');
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(reader.get(), got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
    got.resize(n);
    EXPECT_EQ(got, text);  // no code page conversion, no CR added
}

TEST(writeStdText, noStreamIsAnErrorNotACrash) {
    stdoutTo redirect(nullptr);
    EXPECT_EQ(writeStdText(STD_OUTPUT_HANDLE, "x"), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
