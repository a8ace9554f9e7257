/*
 * Checks the line protocol between the main process and the window process without starting
 * either, by feeding bytes from memory. One group of tests drives the line reader through sources
 * that split or refuse reads, and looks at the lines it yields and the reason it stopped. Another
 * encodes and parses messages in both directions, so that what one end writes is what the other
 * end reads. The last test joins the two: a whole output stream goes through the command loop
 * while a log capture records what was reported. Most tests are tables of rows, each naming an
 * input and its exact expected result.
 */
#include "desktop/link/uiproto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace vt {
namespace {

// Hands out a text in reads of at most `chunk` bytes, so lines arrive split across reads.
class textSource final : public byteSource {
public:
    // The chunk must be above zero: a read of zero bytes is how this source signals its end, so a
    // zero chunk would look like an empty stream.
    textSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    result<size_t> read(char* buf, size_t n) override {
        // The smallest of three bounds: room in the caller's buffer, the chunk, and what is left.
        // With 5 bytes of text and a chunk of 3 the reads give 3, 2 and then 0, and 0 is returned
        // again on every later call.
        size_t k = std::min({n, chunk_, text_.size() - at_});
        std::copy_n(text_.data() + at_, k, buf);
        at_ += k;
        return k;
    }

private:
    std::string text_;
    size_t chunk_;
    size_t at_ = 0;
};

// Fails on the first read, so a reader over it has no line to give and must report the error
// instead of an ordinary end of stream.
class failingSource final : public byteSource {
public:
    result<size_t> read(char*, size_t) override { return fail("sin datos"); }
};

// The messages logged while it lives, without their date and time.
class logLines {
public:
    // The sink is global to the program and holds a pointer to this object, so create it before
    // the code whose messages are wanted and keep only one alive at a time: a second would take
    // over the sink.
    logLines() {
        setLogStderrSink([this](std::string_view line) {
            std::lock_guard lk(mu_);
            // The date, the time and the blank after them take 20 characters. A line shorter than
            // that would make substr throw.
            std::string m(line.substr(20));
            if (!m.empty() && m.back() == '\n') m.pop_back();
            lines_.push_back(m);
        });
    }
    // Clears the sink before the members are destroyed; otherwise a later log line would call into
    // a dead object.
    ~logLines() { setLogStderrSink({}); }
    std::vector<std::string> get() {
        std::lock_guard lk(mu_);
        return lines_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

struct readResult {
    std::vector<std::string> lines;
    lineReader::stop stop;
};

// Reads until the reader gives no more lines and keeps why it stopped. Whether `onOverlong` is set
// changes the outcome: without it an overlong line ends the reading with `tooLong`, with it the
// line is skipped and reading goes on.
readResult readAll(byteSource& src, size_t limit, size_t initial, std::function<void()> onOverlong = {}) {
    lineReader r(src, limit, initial, std::move(onOverlong));
    readResult out;
    while (auto l = r.next()) out.lines.push_back(*l);
    // Asked only after the loop, since the reason is settled once next() has come back empty.
    out.stop = r.stopped();
    return out;
}

TEST(lineReader, framing) {
    using lines = std::vector<std::string>;
    struct row {
        const char* name;
        std::string in;
        lines want;
    };
    const row rows[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF drops the CR", "a\r\nb\r\n", {"a", "b"}},
        {"only a line-ending CR is dropped", "a\rb\r\r\n", {"a\rb\r"}},
        {"last line without LF counts", "a\nlast", {"a", "last"}},
        {"last line without LF keeps CR rule", "a\nlast\r", {"a", "last"}},
        {"empty lines are lines", "\n\r\nx\n", {"", "", "x"}},
        {"empty stream", "", {}},
    };
    for (const auto& r : rows) {
        // One byte at a time puts CR and LF in different reads, three bytes cuts lines at uneven
        // places, and 4096 delivers each input whole. The result must not depend on the cut.
        for (size_t chunk : {1u, 3u, 4096u}) {
            // A new source for each pass, because its position only moves forward.
            textSource src(r.in, chunk);
            // The initial buffer of 2 bytes is smaller than some of the lines, so the reader has
            // to grow it on the way to the limit of 64.
            auto got = readAll(src, 64, 2);
            EXPECT_EQ(got.lines, r.want) << r.name << ", reads of " << chunk;
            EXPECT_EQ(got.stop, lineReader::stop::end) << r.name;
        }
    }
}

TEST(lineReader, limitsCountTheLineFeed) {
    struct row {
        const char* name;
        size_t limit;
        size_t initial;
        size_t longLine;  // bytes before the LF of the second line
        bool fits;
    };
    // Each pair sits on the boundary: a line of limit - 1 bytes plus its LF is exactly the limit
    // and fits, while limit bytes plus LF is one too many.
    const row rows[] = {
        {"window input: 1 MiB with LF fits", uiInputLineLimit, uiInputInitialBuffer, uiInputLineLimit - 1, true},
        {"window input: one byte more ends it", uiInputLineLimit, uiInputInitialBuffer, uiInputLineLimit, false},
        {"main reader: 64 KiB with LF fits", uiCommandLineLimit, uiCommandLineLimit, uiCommandLineLimit - 1, true},
        {"main reader: one byte more ends it", uiCommandLineLimit, uiCommandLineLimit, uiCommandLineLimit, false},
    };
    for (const auto& r : rows) {
        std::string big(r.longLine, 'x');
        // Reads of 100000 bytes bring the short first line together with the start of the long
        // one, and the 1 MiB line needs several reads.
        textSource src("first\n" + big + "\nafter\n", 100000);
        auto got = readAll(src, r.limit, r.initial);
        if (r.fits) {
            EXPECT_EQ(got.lines, (std::vector<std::string>{"first", big, "after"})) << r.name;
            EXPECT_EQ(got.stop, lineReader::stop::end) << r.name;
        } else {
            // The line before the long one is still delivered, but "after" is not: without a skip
            // callback nothing past the overlong line is read.
            EXPECT_EQ(got.lines, std::vector<std::string>{"first"}) << r.name;
            EXPECT_EQ(got.stop, lineReader::stop::tooLong) << r.name;
        }
    }
}

TEST(lineReader, aLastLineOverTheLimitEndsItToo) {
    // Ten bytes with a limit of 10 and no LF: they are refused just as if the LF had followed, so
    // the longest last line is 9 bytes too.
    textSource src("ok\n" + std::string(10, 'x'), 4);
    auto got = readAll(src, 10, 4);
    EXPECT_EQ(got.lines, std::vector<std::string>{"ok"});
    EXPECT_EQ(got.stop, lineReader::stop::tooLong);
}

TEST(lineReader, anOverlongLineCanBeSkippedUpToItsLineFeed) {
    using lines = std::vector<std::string>;
    // Ten bytes and an LF make 11, one over the limit; nine and an LF make exactly 10.
    const std::string ten(10, 'x'), nine(9, 'y');
    struct row {
        const char* name;
        std::string in;
        lines want;
        int skipped;
    };
    // Limit 10 bytes, line feed included.
    const row rows[] = {
        {"in the middle", "a\n" + ten + "\nb\n", {"a", "b"}, 1},
        {"far over, CR LF", "a\n" + ten + ten + ten + "zz\r\nb\r\n", {"a", "b"}, 1},
        {"two in a row", ten + "\n" + ten + "1\n" + nine + "\n", {nine}, 2},
        {"9 bytes and LF fit", nine + "\n" + ten + "\n", {nine}, 1},
        {"last, without LF", "a\n" + ten, {"a"}, 1},
        {"nothing after it", ten + ten, {}, 1},
    };
    for (const auto& r : rows) {
        for (size_t chunk : {1u, 3u, 7u, 4096u}) {
            textSource src(r.in, chunk);
            int skipped = 0;
            // The callback must run once per overlong line, not once per full buffer or read: the
            // row with 32 bytes before its CR LF still counts 1.
            auto got = readAll(src, 10, 4, [&] { ++skipped; });
            EXPECT_EQ(got.lines, r.want) << r.name << ", reads of " << chunk;
            EXPECT_EQ(skipped, r.skipped) << r.name << ", reads of " << chunk;
            EXPECT_EQ(got.stop, lineReader::stop::end) << r.name;
        }
    }
}

TEST(lineReader, readErrorEndsIt) {
    failingSource src;
    lineReader r(src, 64, 64);
    EXPECT_FALSE(r.next());
    EXPECT_EQ(r.stopped(), lineReader::stop::readError);
    EXPECT_EQ(r.readErr().message(), "sin datos");
}

TEST(uiMessage, encoding) {
    struct row {
        uiMessage m;
        const char* want;
    };
    const row rows[] = {
        {{"show", ""}, R"({"op":"show"})"},
        {{"quit", ""}, R"({"op":"quit"})"},
        {{"state", R"({"state":"active","linked":true})"},
         R"({"op":"state","state":{"state":"active","linked":true}})"},
        // Blanks and line breaks between tokens go, blanks inside strings and escapes stay.
        {{"state", "{ \"a\" :\r\n [1, 2],\n\t\"b\": \"x y\\n\\\"z\\\\\" }"},
         R"({"op":"state","state":{"a":[1,2],"b":"x y\n\"z\\"}})"},
        // Nothing inside a string can close a script element or end a script line.
        {{"state", "{\"e\":\"</script>&\xE2\x80\xA8\xE2\x80\xA9\"}"},
         R"({"op":"state","state":{"e":"\u003c/script\u003e\u0026\u2028\u2029"}})"},
    };
    for (const auto& r : rows) {
        auto got = r.m.json();
        ASSERT_TRUE(got) << r.want;
        EXPECT_EQ(*got, r.want);
    }
}

TEST(uiMessage, stateThatIsNotJSONFailsEncoding) {
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes after a NUL. As plain C strings these inputs would be cut
    // there, and "{}" or "0" alone is valid JSON, so the rows would no longer test the NUL.
    for (const std::string& bad : {"{"s, "{\"a\":1}x"s, "not json"s, "{\"a\":\"\n\"}"s,
                                   // Bytes after a NUL would be copied whole: a second, injected line.
                                   "0\0\"\n{\"op\":\"quit\"}"s, "{}\0"s, "\0"s}) {
        EXPECT_FALSE((uiMessage{"state", bad}.json())) << bad;
    }
}

TEST(uiMessage, everyStateSurvivesTheLineExactly) {
    // What the window process reads back is the value as written: null included, and no
    // state only when there was none.
    struct row {
        const char* state;
        const char* read;  // the value's bytes on the line
    };
    // An empty state is the one row that puts no state member on the line, and it must come back
    // empty, whereas "null" comes back as the four bytes of null.
    const row rows[] = {
        {"null", "null"},
        {" null\r\n", "null"},
        {"", ""},
        {R"({"state":"active","n":[1, 2.5e3, true, null]})", R"({"state":"active","n":[1,2.5e3,true,null]})"},
        {R"("texto <b>")", R"("texto \u003cb\u003e")"},
        {"0", "0"},
        {"[]", "[]"},
        {R"({"a":{"b":[{"c":"}"}]}})", R"({"a":{"b":[{"c":"}"}]}})"},
    };
    for (const auto& r : rows) {
        auto line = uiMessage{"state", r.state}.json();
        ASSERT_TRUE(line) << r.state;
        auto back = parseUIMessage(*line);
        ASSERT_TRUE(back) << *line;
        EXPECT_EQ(back->Op, "state");
        EXPECT_EQ(back->State, r.read) << *line;
        // And again: the same line.
        auto again = back->json();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *line);
    }
}

TEST(commandLine, aCommandTooLongForTheMainProcessIsRefusedWhole) {
    // {"cmd":"copy","value":false,"text":"…"} is 36 bytes around the text, LF not counted.
    const size_t frame = windowCmd{"copy", false, ""}.json().size();
    struct row {
        size_t text;
        bool ok;
    };
    const row rows[] = {
        {0, true}, {uiCommandLineLimit - 1 - frame, true}, {uiCommandLineLimit - frame, false}, {70000, false}};
    for (const auto& r : rows) {
        windowCmd c{"copy", false, std::string(r.text, 'x')};
        auto line = commandLine(c);
        ASSERT_EQ(line.has_value(), r.ok) << r.text;
        if (line) {
            EXPECT_EQ(*line, c.json());
            EXPECT_LE(line->size() + 1, uiCommandLineLimit);
        } else {
            EXPECT_NE(line.error().message().find("demasiado larga"), std::string::npos) << line.error().message();
        }
    }
}

TEST(uiMessage, decoding) {
    using namespace std::literals;
    struct row {
        std::string_view line;
        bool ok;
        const char* op;
        const char* state;
    };
    // When a member is repeated the last one wins, and a null op or a bare null parses as a
    // message with an empty op. An op of another type, or a line that is not an object or null, is
    // refused.
    const row rows[] = {
        {R"({"op":"show"})", true, "show", ""},
        {R"({"op":"quit","extra":[1,{"op":"x"}]})", true, "quit", ""},
        // The state is kept byte for byte, blanks included.
        {R"({"op":"state","state":{ "state" : "active", "n":[1, 2] }})", true, "state",
         R"({ "state" : "active", "n":[1, 2] })"},
        {R"({"state":{"a":"}"},"op":"state"})", true, "state", R"({"a":"}"})"},
        {R"({"op":"state","state":"texto"})", true, "state", R"("texto")"},
        // Present is present: null is a value like any other, only an absent member is none.
        {R"({"op":"state","state":null})", true, "state", "null"},
        {R"({"op":"state","state": null })", true, "state", "null"},
        {R"({"op":"state"})", true, "state", ""},
        {R"({"\u006fp":"show"})", true, "show", ""},
        {R"({"op":"show","op":"quit"})", true, "quit", ""},
        {R"({"op":null})", true, "", ""},
        {"null", true, "", ""},
        {R"({})", true, "", ""},
        {R"({"op":1})", false, "", ""},
        {R"(["show"])", false, "", ""},
        {R"("show")", false, "", ""},
        {R"({"op":"show")", false, "", ""},
        {"", false, "", ""},
        {"show", false, "", ""},
        // A NUL byte ends the JSON reader's input early; the line is not a message.
        {"{\"op\":\"show\"}\0{\"op\":\"quit\"}"sv, false, "", ""},
    };
    for (const auto& r : rows) {
        auto got = parseUIMessage(r.line);
        ASSERT_EQ(got.has_value(), r.ok) << r.line;
        // For refused rows the op and state columns are only fillers.
        if (!got) continue;
        EXPECT_EQ(got->Op, r.op) << r.line;
        EXPECT_EQ(got->State, r.state) << r.line;
    }
}

TEST(readCommandLines, skipsInvalidEmptyAndOverlongLinesAndReadsOn) {
    // Two lines here are overlong: the copy command with 70000 bytes of text, and a line of blanks
    // that is exactly the limit before its LF, so one byte over. The lines after each of them must
    // still be handled.
    std::string out =
        "no es json\n"
        "{\"cmd\":\"\"}\n"
        "{\"cmd\":7}\n"
        "{\"cmd\":\"ready\"}\r\n"
        "{\"cmd\":\"copy\",\"value\":false,\"text\":\"" +
        std::string(70000, 'x') + "\"}\n" + std::string(uiCommandLineLimit, ' ') +
        "\n"
        "{\"cmd\":\"setAutostart\",\"value\":true}\n"
        "{\"op\":\"shown\"}\n"
        "{\"op\":\"closed\"}\n"
        "{\"cmd\":\"openWeb\"}\n"
        "{\"op\":\"closed\"}\n";
    textSource src(out, 1000);
    logLines logs;
    std::vector<std::string> got;
    int shown = 0, closed = 0;
    // Lines with the op "shown" or "closed" go to their own callbacks and never to the command
    // handler.
    auto stop = readCommandLines(
        src, [&](const windowCmd& c) { got.push_back(c.json()); }, [&] { ++shown; }, [&] { ++closed; });
    // Members absent from the line come out with their defaults, false and an empty text, and the
    // CR after "ready" leaves no trace.
    EXPECT_EQ(got, (std::vector<std::string>{R"({"cmd":"ready","value":false,"text":""})",
                                             R"({"cmd":"setAutostart","value":true,"text":""})",
                                             R"({"cmd":"openWeb","value":false,"text":""})"}));
    EXPECT_EQ(shown, 1);
    // Each closed line is passed on, with no merging of repeats, even with a command between them.
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(stop, lineReader::stop::end);
    // One line per skipped line.
    const std::string skipped = "ventana: línea de la ventana de más de 65536 bytes: se descarta";
    // Only the two overlong lines are logged; the one that is not JSON, the empty command and the
    // numeric command are dropped silently.
    EXPECT_EQ(logs.get(), (std::vector<std::string>{skipped, skipped}));
}

}  // namespace
}  // namespace vt
