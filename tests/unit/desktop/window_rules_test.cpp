// The window host's rules that need no window: sizes at a given DPI and the state text as
// it enters the page's script.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "desktop/window/window_windows.hpp"

namespace vt {
namespace {

TEST(initialWindowRect, scalesByDPIAndCentresWhenItFits) {
    constexpr int def = CW_USEDEFAULT;
    struct row {
        unsigned dpi;
        int screenW, screenH;
        windowRect want;
    } rows[] = {
        {96, 1920, 1080, {440, 200, 1040, 680}},   {144, 1920, 1080, {180, 30, 1560, 1020}},
        {120, 1920, 1080, {310, 115, 1300, 850}},  {144, 2560, 1440, {500, 210, 1560, 1020}},
        {96, 1024, 768, {def, def, 1040, 680}},                                              // narrower than the window
        {96, 1280, 680, {def, def, 1040, 680}},                                              // exactly as high: no room
        {144, 1920, 1020, {def, def, 1560, 1020}}, {97, 1920, 1080, {435, 196, 1050, 687}},  // quotients truncated
    };
    for (const auto& r : rows) {
        const windowRect got = initialWindowRect(r.dpi, r.screenW, r.screenH);
        EXPECT_EQ(got.x, r.want.x) << r.dpi << " " << r.screenW;
        EXPECT_EQ(got.y, r.want.y) << r.dpi << " " << r.screenW;
        EXPECT_EQ(got.width, r.want.width) << r.dpi;
        EXPECT_EQ(got.height, r.want.height) << r.dpi;
    }
}

TEST(minTrackSize, scalesByDPI) {
    struct row {
        unsigned dpi;
        LONG w, h;
    } rows[] = {{96, 900, 600}, {144, 1350, 900}, {120, 1125, 750}, {97, 909, 606}};
    for (const auto& r : rows) {
        const SIZE s = minTrackSize(r.dpi);
        EXPECT_EQ(s.cx, r.w) << r.dpi;
        EXPECT_EQ(s.cy, r.h) << r.dpi;
    }
}

// Whatever the state text holds, the script's argument is one JSON object equal to it, and
// none of the characters that end a string or a script element in other grammars (JavaScript
// before ES2019, HTML) appears raw.
TEST(pageState, noTextBreaksOutOfTheLiteral) {
    const char* hostile[] = {
        "{\"lastError\":\"a\xE2\x80\xA8"
        "b\xE2\x80\xA9"
        "c\"}",  // raw U+2028, U+2029
        "{\"lastError\":\"</script><script>alert(1)</script>\"}",
        "{\"lastError\":\"\\\"); window.pwned = 1; (\\\"\"}",  // quotes that try to close the call
        "{\"lastError\":\"\\\\\\\"\\\\\"}",                    // backslashes before quotes
        "{\"lastError\":\"<!-- & -->\",\"pairCode\":\"\\u2028\"}",
        "{\"</script>\":[\"\\u003c/script\\u003e\",{\"x\":\"]})//\"}],\"n\":-1.5e3,\"z\":null}",
    };
    for (const char* in : hostile) {
        auto out = pageState(in);
        ASSERT_TRUE(out.has_value()) << in;
        for (const char* bad : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
            EXPECT_EQ(out->find(bad), std::string::npos) << "raw " << bad << " in " << *out;
        // One whole JSON value (a strict parse of the whole text), the same as the input.
        auto back = nlohmann::ordered_json::parse(*out, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << *out;
        EXPECT_EQ(back, nlohmann::ordered_json::parse(in)) << *out;
        const std::wstring script = updateScript(*out);
        EXPECT_EQ(script, L"window.vtac && window.vtac.update(" + widen(*out) + L")");
    }
}

TEST(pageState, keepsAnOrdinaryStateAsItIs) {
    const std::string state =
        "{\"state\":\"pairing\",\"pairCode\":\"ABCD-1234\",\"pairUrl\":\"https://veltrano.gg/ac/"
        "vincular?code=ABCD-1234\",\"gameRunning\":false,\"lastError\":\"sin conexión\",\"lastBeat\":0,"
        "\"version\":\"0.1.0\",\"autostart\":true,\"linked\":false,\"webBase\":\"https://veltrano.gg\"}";
    EXPECT_EQ(pageState(state).value_or(""), state);
}

TEST(pageState, refusesAnythingButOneObject) {
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 40; ++i) deep += "}";
    const std::string rejected[] = {
        "",
        "null",
        "[1]",
        "\"{}\"",
        "1",
        "{",
        "{\"a\":1} x",
        "{\"a\":1});alert(1);({",
        "{\"a\":\"\xFF\"}",  // not UTF-8
        deep,
    };
    for (const auto& in : rejected) EXPECT_FALSE(pageState(in).has_value()) << in;
}

}  // namespace
}  // namespace vt
