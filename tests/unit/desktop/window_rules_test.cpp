// The window host's rules that need no window: where it opens and how small it gets on
// given monitors, DPIs and work areas, the file that keeps its placement, and the state text
// as it enters the page's script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "desktop/window/placement.hpp"
#include "desktop/window/window_windows.hpp"

namespace vt {
namespace {

// Work areas of the screens in the tables: the monitor less a taskbar.
constexpr pixelRect laptop{0, 0, 1366, 728};        // 1366 x 768, taskbar of 40 at the bottom
constexpr pixelRect fullHD{0, 0, 1920, 1040};       // 1920 x 1080, taskbar of 40 at the bottom
constexpr pixelRect fullHDLeft{62, 0, 1920, 1080};  // 1920 x 1080, taskbar of 62 at the left
constexpr pixelRect rightOfHD{1920, 0, 3286, 728};  // a 1366 x 768 to the right of fullHD
constexpr pixelRect leftOfHD{-1366, 0, 0, 728};     // the same to the left of it
constexpr pixelRect laptopLeft{40, 0, 1366, 768};   // 1366 x 768, taskbar of 40 at the left

bool inside(const pixelRect& r, const pixelRect& work) {
    return r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom;
}

std::string show(const pixelRect& r) {
    std::string s(1, '{');
    for (int v : {r.left, r.top, r.right, r.bottom}) s.append(std::to_string(v)).push_back(',');
    s.back() = '}';
    return s;
}

TEST(defaultWindowRect, theSizeAtTheMonitorsDPIHeldToAndCentredInItsWorkArea) {
    struct row {
        pixelRect work;
        unsigned dpi;
        pixelRect want;
    } rows[] = {
        {fullHD, 96, {440, 180, 1480, 860}},
        {fullHD, 120, {310, 95, 1610, 945}},
        {fullHD, 144, {180, 10, 1740, 1030}},  // 1560 x 1020: its bottom edge above the taskbar
        {laptop, 96, {163, 24, 1203, 704}},
        {laptop, 120, {33, 0, 1333, 728}},        // 1300 x 850 held to the work area's height
        {laptop, 144, {0, 0, 1366, 728}},         // 1560 x 1020 held in both directions
        {fullHDLeft, 96, {471, 200, 1511, 880}},  // centred right of the taskbar
        {fullHDLeft, 144, {211, 30, 1771, 1050}},
        {laptopLeft, 120, {53, 0, 1353, 768}},
        {rightOfHD, 120, {1953, 0, 3253, 728}},            // a second monitor
        {leftOfHD, 96, {-1203, 24, -163, 704}},            // left of the primary: negative coordinates
        {{0, 0, 2560, 1400}, 97, {755, 356, 1805, 1043}},  // quotients truncated: 1050 x 687
    };
    for (const auto& r : rows) {
        const pixelRect got = defaultWindowRect({r.work, r.dpi});
        EXPECT_EQ(got, r.want) << show(r.work) << " @" << r.dpi << ": " << show(got);
    }
}

TEST(minTrackSize, theMinimumAtTheDPINeverLargerThanTheWorkArea) {
    struct row {
        unsigned dpi;
        pixelRect work;
        pixelSize want;
    } rows[] = {
        {96, fullHD, {900, 600}},   {120, fullHD, {1125, 750}},     {144, fullHD, {1350, 900}},
        {97, fullHD, {909, 606}},   {96, laptop, {900, 600}},       {120, laptop, {1125, 728}},
        {144, laptop, {1350, 728}}, {144, fullHDLeft, {1350, 900}}, {144, {0, 0, 1280, 680}, {1280, 680}},
        {0, fullHD, {900, 600}},  // no DPI known: 96
    };
    for (const auto& r : rows) {
        EXPECT_EQ(minTrackSize(r.dpi, r.work), r.want) << r.dpi << " " << show(r.work);
    }
}

// Every screen, DPI and taskbar position of the tables: the window and its minimum fit in the
// work area, and the size is the DIP size at that DPI wherever that fits. This covers the two
// faults measured on real screens: 1300 x 780 on a 1366 x 768 screen at 120 DPI, and at 144 DPI
// on 1920 x 1080 a window whose bottom edge lay under the taskbar.
TEST(defaultWindowRect, fitsEveryWorkAreaAtEveryDPI) {
    const pixelSize screens[] = {{1024, 768}, {1280, 720}, {1366, 768}, {1440, 900}, {1920, 1080}, {2560, 1440}};
    for (const auto [w, h] : screens) {
        const pixelRect works[] = {{0, 0, w, h - 40}, {0, 40, w, h}, {48, 0, w, h}, {0, 0, w - 48, h}};
        for (const auto& work : works) {
            for (unsigned dpi : {96u, 120u, 144u, 168u, 192u}) {
                const pixelRect r = defaultWindowRect({work, dpi});
                const pixelSize want = scaleDIP(windowSizeDIP, dpi);
                EXPECT_TRUE(inside(r, work)) << show(work) << " @" << dpi << ": " << show(r);
                EXPECT_EQ(r.width(), std::min(want.cx, work.width())) << show(work) << " @" << dpi;
                EXPECT_EQ(r.height(), std::min(want.cy, work.height())) << show(work) << " @" << dpi;
                EXPECT_LE(std::abs((r.left - work.left) - (work.right - r.right)), 1) << show(r);
                EXPECT_LE(std::abs((r.top - work.top) - (work.bottom - r.bottom)), 1) << show(r);
                const pixelSize min = minTrackSize(dpi, work);
                EXPECT_LE(min.cx, work.width());
                EXPECT_LE(min.cy, work.height());
                EXPECT_LE(min.cx, r.width());
                EXPECT_LE(min.cy, r.height());
            }
        }
    }
}

TEST(choosePlacement, restoresWhatMeetsAWorkAreaElseTheDefaultUnderTheCursor) {
    const monitorArea primary{fullHD, 96}, second{rightOfHD, 120};
    const std::vector<monitorArea> two{primary, second};
    const std::vector<monitorArea> hiDPI{{fullHD, 144}};
    const std::vector<monitorArea> laptop120{{laptop, 120}};
    struct row {
        const char* what;
        std::optional<savedPlacement> saved;
        const std::vector<monitorArea>& monitors;
        monitorArea cursor;
        openPlacement want;
    } rows[] = {
        {"nothing saved", std::nullopt, two, primary, {{440, 180, 1480, 860}, false, false}},
        {"nothing saved, cursor on the second", std::nullopt, two, second, {{1953, 0, 3253, 728}, false, false}},
        {"inside", savedPlacement{{100, 100, 1200, 800}, false, 96}, two, second, {{100, 100, 1200, 800}, false, true}},
        {"maximised",
         savedPlacement{{100, 100, 1200, 800}, true, 96},
         two,
         primary,
         {{100, 100, 1200, 800}, true, true}},
        {"inside the second",
         savedPlacement{{2000, 0, 3200, 728}, false, 120},
         two,
         primary,
         {{2000, 0, 3200, 728}, false, true}},
        {"off the top left",
         savedPlacement{{-300, -200, 900, 600}, false, 96},
         two,
         second,
         {{0, 0, 1200, 800}, false, true}},
        {"off the right of the second",
         savedPlacement{{2500, 50, 3700, 778}, false, 120},
         two,
         primary,
         {{2086, 0, 3286, 728}, false, true}},
        // Meets both; more of the second, whose DPI scales it and whose work area holds it.
        {"across both",
         savedPlacement{{1500, 100, 2600, 700}, false, 96},
         two,
         primary,
         {{1920, 0, 3286, 728}, false, true}},
        {"wholly off-screen",
         savedPlacement{{5000, 5000, 6000, 5700}, true, 96},
         two,
         second,
         {{1953, 0, 3253, 728}, false, false}},
        {"below the second, right of the primary",
         savedPlacement{{2000, 800, 3000, 1400}, false, 96},
         two,
         primary,
         {{440, 180, 1480, 860}, false, false}},
        {"on the taskbar only",
         savedPlacement{{100, 1045, 1100, 1080}, false, 96},
         two,
         primary,
         {{440, 180, 1480, 860}, false, false}},
        {"a monitor that is gone",
         savedPlacement{{-1300, 10, -200, 700}, false, 96},
         two,
         primary,
         {{440, 180, 1480, 860}, false, false}},
        {"larger than the work area",
         savedPlacement{{-50, -50, 2500, 1500}, false, 96},
         two,
         primary,
         {{0, 0, 1920, 1040}, false, true}},
        {"smaller than the minimum",
         savedPlacement{{100, 100, 400, 300}, false, 96},
         two,
         primary,
         {{100, 100, 1000, 700}, false, true}},
        // Saved at 96 DPI, the monitor now at 144: the same size in DIP, kept inside.
        {"the DPI changed",
         savedPlacement{{100, 100, 1140, 780}, false, 96},
         hiDPI,
         {fullHD, 144},
         {{100, 20, 1660, 1040}, false, true}},
        {"laptop at 120, saved too tall",
         savedPlacement{{10, 10, 1310, 860}, false, 120},
         laptop120,
         {laptop, 120},
         {{10, 0, 1310, 728}, false, true}},
        {"no monitors known",
         savedPlacement{{100, 100, 1200, 800}, false, 96},
         {},
         primary,
         {{440, 180, 1480, 860}, false, false}},
    };
    for (const auto& r : rows) {
        const openPlacement got = choosePlacement(r.saved, r.monitors, r.cursor);
        EXPECT_EQ(got.rect, r.want.rect) << r.what << ": " << show(got.rect);
        EXPECT_EQ(got.maximized, r.want.maximized) << r.what;
        EXPECT_EQ(got.restored, r.want.restored) << r.what;
        // Whatever was saved, the window lies in one work area and is not below its minimum.
        const bool inSome = std::any_of(r.monitors.begin(), r.monitors.end(),
                                        [&](const monitorArea& m) { return inside(got.rect, m.work); });
        EXPECT_TRUE(inSome || inside(got.rect, r.cursor.work)) << r.what;
    }
}

TEST(placementText, roundTripsAndRefusesWhatIsNoPlacement) {
    const savedPlacement kept[] = {
        {{100, 100, 1200, 800}, false, 96}, {{-1366, -20, -100, 700}, true, 144}, {{0, 0, 1, 1}, false, 48}};
    for (const auto& p : kept) {
        const std::string text = placementText(p);
        auto back = parsePlacement(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
        EXPECT_EQ(*back, p) << text;
    }
    EXPECT_EQ(placementText(kept[0]),
              "{\"left\":100,\"top\":100,\"right\":1200,\"bottom\":800,\"maximized\":false,"
              "\"dpi\":96}");
    const std::string rejected[] = {
        "",
        "null",
        "[]",
        "{}",
        "garbage",
        "{\"left\":1,\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":false}",  // no DPI
        "{\"left\":1,\"top\":1,\"right\":2,\"maximized\":false,\"dpi\":96}",    // no bottom
        "{\"left\":1,\"top\":1,\"right\":2,\"bottom\":null,\"maximized\":false,\"dpi\":96}",
        "{\"left\":5,\"top\":1,\"right\":5,\"bottom\":2,\"maximized\":false,\"dpi\":96}",  // empty
        "{\"left\":5,\"top\":9,\"right\":8,\"bottom\":2,\"maximized\":false,\"dpi\":96}",  // upside down
        "{\"left\":\"1\",\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":false,\"dpi\":96}",
        "{\"left\":1.5,\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":false,\"dpi\":96}",
        "{\"left\":1,\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":1,\"dpi\":96}",
        "{\"left\":1,\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":false,\"dpi\":0}",
        "{\"left\":1,\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":false,\"dpi\":5000}",
        "{\"left\":-5000000,\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":false,\"dpi\":96}",
        "{\"left\":1,\"top\":1,\"right\":4294967297,\"bottom\":2,\"maximized\":false,\"dpi\":96}",
        "{\"left\":1,\"top\":1,\"right\":2,\"bottom\":2,\"maximized\":false,\"dpi\":96} x",
    };
    for (const auto& in : rejected) {
        auto p = parsePlacement(in);
        ASSERT_FALSE(p.has_value()) << in;
        EXPECT_EQ(p.error().message().rfind("la posición guardada de la ventana no sirve: ", 0), 0u)
            << p.error().message();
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
        std::string("{\"a\":1}\0", 8),
        std::string("{\"a\":1}\0{\"b\":2}", 15),
        std::string("{\"a\":\"x\0y\"}", 12),
    };
    for (const auto& in : rejected) EXPECT_FALSE(pageState(in).has_value()) << in;
}

}  // namespace
}  // namespace vt
