#include "desktop/page_contract.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vt {
namespace {

using namespace std::chrono;

TEST(viewState, jsonHasEveryKeyInOrder) {
    status s;
    s.State = statePairing;
    s.PairCode = "ABC-123";
    s.PairURL = "https://veltrano.gg/ac/vincular?code=ABC-123";
    s.GameRunning = true;
    s.LastError = "sin red <&>";
    s.Linked = false;
    s.LastBeat = timePoint{} + milliseconds(1766000000123) + microseconds(999);
    auto v = newViewState(s, "0.1.0", "https://veltrano.gg", true);
    EXPECT_EQ(v.json(),
              R"({"state":"pairing","pairCode":"ABC-123","pairUrl":"https://veltrano.gg/ac/vincular?code=ABC-123",)"
              R"("gameRunning":true,"lastError":"sin red \u003c\u0026\u003e","lastBeat":1766000000123,)"
              R"("version":"0.1.0","autostart":true,"linked":false,"webBase":"https://veltrano.gg"})");
}

TEST(viewState, defaultStatusGivesStartingAndZeroBeat) {
    auto v = newViewState(status{}, "", "", false);
    EXPECT_EQ(v.json(),
              R"({"state":"starting","pairCode":"","pairUrl":"","gameRunning":false,"lastError":"","lastBeat":0,)"
              R"("version":"","autostart":false,"linked":false,"webBase":""})");
}

TEST(viewState, stateNames) {
    struct row {
        int state;
        const char* name;
    };
    const row rows[] = {{stateStarting, "starting"}, {statePairing, "pairing"}, {stateActive, "active"},
                        {stateOffline, "offline"},   {4, "starting"},           {-1, "starting"}};
    for (const auto& r : rows) {
        EXPECT_EQ(stateName(static_cast<agentState>(r.state)), r.name) << r.state;
        status s;
        s.State = static_cast<agentState>(r.state);
        EXPECT_EQ(newViewState(s, "", "", false).State, r.name) << r.state;
    }
}

TEST(viewState, lastBeatDropsTheFraction) {
    struct row {
        timePoint t;
        std::int64_t ms;
    };
    const row rows[] = {
        {timePoint{}, 0},
        {timePoint{} + duration_cast<system_clock::duration>(microseconds(999'900)), 999},  // 00:00:00.9999Z
        {timePoint{} + duration_cast<system_clock::duration>(microseconds(1)), 0},
        {timePoint{} + seconds(1766102400), 1766102400000},
        {timePoint{} - duration_cast<system_clock::duration>(microseconds(1)), -1},  // before 1970: down
    };
    for (const auto& r : rows) EXPECT_EQ(unixMillis(r.t), r.ms);
}

TEST(windowCmd, decodes) {
    struct row {
        const char* json;
        const char* cmd;
        bool value;
        const char* text;
    };
    const row rows[] = {
        {R"({"cmd":"ready"})", "ready", false, ""},
        {R"({"cmd":"setAutostart","value":true})", "setAutostart", true, ""},
        {R"({"cmd":"copy","text":"ABC-123"})", "copy", false, "ABC-123"},
        {R"({"cmd":"copy","value":null,"text":null})", "copy", false, ""},
        {R"({"text":"x","cmd":"copy","extra":[1,2]})", "copy", false, "x"},
        {R"({})", "", false, ""},
        {R"(null)", "", false, ""},
        {R"( {"cmd":"Unlink"} )", "Unlink", false, ""},
    };
    for (const auto& r : rows) {
        auto c = parseWindowCmd(r.json);
        ASSERT_TRUE(c.has_value()) << r.json << ": " << c.error().message();
        EXPECT_EQ(c->Cmd, r.cmd) << r.json;
        EXPECT_EQ(c->Value, r.value) << r.json;
        EXPECT_EQ(c->Text, r.text) << r.json;
    }
}

TEST(windowCmd, refusesMalformed) {
    const char* bad[] = {
        "",
        "ready",
        R"("ready")",
        R"(["ready"])",
        "42",
        R"({"cmd":1})",
        R"({"cmd":"setAutostart","value":"true"})",
        R"({"cmd":"copy","text":5})",
        R"({"cmd":"ready"} x)",
    };
    for (const char* b : bad) EXPECT_FALSE(parseWindowCmd(b).has_value()) << b;
    // A NUL byte after the value does not end the command early.
    using namespace std::string_literals;
    for (const auto& b : {"{\"cmd\":\"ready\"}\0garbage"s, "{\"cmd\":\"openLogs\"}\0"s, "null\0{"s})
        EXPECT_FALSE(parseWindowCmd(b).has_value()) << ::testing::PrintToString(b);
}

TEST(windowCmd, ownEncodingHasAllThreeKeys) {
    EXPECT_EQ(windowCmd{}.json(), R"({"cmd":"","value":false,"text":""})");
    EXPECT_EQ((windowCmd{"openWeb", false, ""}).json(), R"({"cmd":"openWeb","value":false,"text":""})");
    EXPECT_EQ((windowCmd{"copy", true, "A\"B"}).json(), R"({"cmd":"copy","value":true,"text":"A\"B"})");
    // What the program writes, it reads back unchanged.
    windowCmd c{"setAutostart", true, "é<>"};
    auto back = parseWindowCmd(c.json());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Cmd, c.Cmd);
    EXPECT_EQ(back->Value, c.Value);
    EXPECT_EQ(back->Text, c.Text);
}

}  // namespace
}  // namespace vt
