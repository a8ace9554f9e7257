#include "desktop/link/uiproto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vt {
namespace {

// Hands out a text in reads of at most `chunk` bytes, so lines arrive split across reads.
class textSource final : public byteSource {
public:
    textSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    result<size_t> read(char* buf, size_t n) override {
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

class failingSource final : public byteSource {
public:
    result<size_t> read(char*, size_t) override { return fail("sin datos"); }
};

struct readResult {
    std::vector<std::string> lines;
    lineReader::stop stop;
};

readResult readAll(byteSource& src, size_t limit, size_t initial) {
    lineReader r(src, limit, initial);
    readResult out;
    while (auto l = r.next()) out.lines.push_back(*l);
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
        for (size_t chunk : {1u, 3u, 4096u}) {
            textSource src(r.in, chunk);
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
    const row rows[] = {
        {"window input: 1 MiB with LF fits", uiInputLineLimit, uiInputInitialBuffer, uiInputLineLimit - 1, true},
        {"window input: one byte more ends it", uiInputLineLimit, uiInputInitialBuffer, uiInputLineLimit, false},
        {"main reader: 64 KiB with LF fits", uiCommandLineLimit, uiCommandLineLimit, uiCommandLineLimit - 1, true},
        {"main reader: one byte more ends it", uiCommandLineLimit, uiCommandLineLimit, uiCommandLineLimit, false},
    };
    for (const auto& r : rows) {
        std::string big(r.longLine, 'x');
        textSource src("first\n" + big + "\nafter\n", 100000);
        auto got = readAll(src, r.limit, r.initial);
        if (r.fits) {
            EXPECT_EQ(got.lines, (std::vector<std::string>{"first", big, "after"})) << r.name;
            EXPECT_EQ(got.stop, lineReader::stop::end) << r.name;
        } else {
            EXPECT_EQ(got.lines, std::vector<std::string>{"first"}) << r.name;
            EXPECT_EQ(got.stop, lineReader::stop::tooLong) << r.name;
        }
    }
}

TEST(lineReader, aLastLineOverTheLimitEndsItToo) {
    textSource src("ok\n" + std::string(10, 'x'), 4);
    auto got = readAll(src, 10, 4);
    EXPECT_EQ(got.lines, std::vector<std::string>{"ok"});
    EXPECT_EQ(got.stop, lineReader::stop::tooLong);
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
    for (const char* bad : {"{", "{\"a\":1}x", "not json", "{\"a\":\"\n\"}"}) {
        EXPECT_FALSE((uiMessage{"state", bad}.json())) << bad;
    }
}

TEST(uiMessage, decoding) {
    struct row {
        const char* line;
        bool ok;
        const char* op;
        const char* state;
    };
    const row rows[] = {
        {R"({"op":"show"})", true, "show", ""},
        {R"({"op":"quit","extra":[1,{"op":"x"}]})", true, "quit", ""},
        // The state is kept byte for byte, blanks included.
        {R"({"op":"state","state":{ "state" : "active", "n":[1, 2] }})", true, "state",
         R"({ "state" : "active", "n":[1, 2] })"},
        {R"({"state":{"a":"}"},"op":"state"})", true, "state", R"({"a":"}"})"},
        {R"({"op":"state","state":"texto"})", true, "state", R"("texto")"},
        {R"({"op":"state","state":null})", true, "state", ""},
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
    };
    for (const auto& r : rows) {
        auto got = parseUIMessage(r.line);
        ASSERT_EQ(got.has_value(), r.ok) << r.line;
        if (!got) continue;
        EXPECT_EQ(got->Op, r.op) << r.line;
        EXPECT_EQ(got->State, r.state) << r.line;
    }
}

TEST(readCommandLines, skipsInvalidAndEmptyCommandsAndStopsAtAnOverlongLine) {
    std::string out =
        "no es json\n"
        "{\"cmd\":\"\"}\n"
        "{\"cmd\":7}\n"
        "{\"cmd\":\"ready\"}\r\n"
        "{\"cmd\":\"setAutostart\",\"value\":true}\n" +
        std::string(uiCommandLineLimit, ' ') + "\n{\"cmd\":\"openWeb\"}\n";
    textSource src(out, 1000);
    std::vector<std::string> got;
    auto stop = readCommandLines(src, [&](const windowCmd& c) { got.push_back(c.json()); });
    EXPECT_EQ(got, (std::vector<std::string>{R"({"cmd":"ready","value":false,"text":""})",
                                             R"({"cmd":"setAutostart","value":true,"text":""})"}));
    EXPECT_EQ(stop, lineReader::stop::tooLong);
}

}  // namespace
}  // namespace vt
