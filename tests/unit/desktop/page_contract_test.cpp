/*
 * Pins the text exchanged between the desktop program and its page. On the way out, newViewState
 * turns a status into a viewState, setUpdateFields lays the update progress over it, and json() is
 * compared with literal text, so key names, key order, escaping and defaults are all part of what
 * is checked. On the way in, parseWindowCmd is given well-formed and malformed commands, and
 * windowCmd's own encoding is read back. One test also holds the embedded es-AR catalog to the
 * wording that failureWordsOf gives. The tests build their own values and share no state, so they
 * can run in any order.
 */
#include "desktop/page_contract.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "api/api.hpp"
#include "base/json.hpp"
#include "desktop/ui_tree.hpp"

namespace vt {
namespace {

using namespace std::chrono;

// The whole record is compared as one string, so a renamed, added or moved key fails here even
// when every value is right. LastReport and the update fields are left untouched, which is why the
// report's counts are expected as -1 and the system facts as "unknown".
TEST(viewState, jsonHasEveryKeyInOrder) {
    status s;
    s.State = statePairing;
    s.PairCode = "ABC-123";
    s.PairURL = "https://veltrano.gg/ac/vincular?code=ABC-123";
    s.GameRunning = true;
    s.LastError = "sin red <&>";
    s.Linked = false;
    // The extra 999 microseconds must not show or round up: 1766000000123.999 ms is expected as
    // 1766000000123.
    s.LastBeat = timePoint{} + milliseconds(1766000000123) + microseconds(999);
    s.Kind = errorKind::secure;
    // Filled in although the state is pairing, so the record must still say "nextTry":0. The same
    // value comes through at the end of the test, once the state is offline.
    s.NextTry = timePoint{} + milliseconds(1766000030000);
    s.LastContact = timePoint{} + milliseconds(1766000000123);
    s.Reason = pairReason::rejected;
    auto v = newViewState(s, "0.1.0", "https://veltrano.gg", true);
    EXPECT_EQ(
        v.json(),
        R"({"state":"pairing","pairCode":"ABC-123","pairUrl":"https://veltrano.gg/ac/vincular?code=ABC-123",)"
        R"("gameRunning":true,"lastError":"sin red \u003c\u0026\u003e","lastBeat":1766000000123,)"
        R"("version":"0.1.0","autostart":true,"linked":false,"webBase":"https://veltrano.gg",)"
        R"("errorKind":"secure","nextTry":0,"lastContact":1766000000123,"pairReason":"rejected",)"
        R"("outdated":false,"update":"idle","updateOffer":"","updateResult":"","updateFailure":"","updateChecked":0,)"
        R"("selfUpdate":false,"notify":true)"
        R"(,"lastReport":0,"reportCopy":false,"reportChecks":[],"reportOtherChecks":0,"reportProcesses":-1,"reportModules":-1,)"
        R"("reportDrivers":-1,"reportInputDevices":-1,"reportFindings":-1,"sysTestSigning":"unknown",)"
        R"("sysHvci":"unknown","sysSecureBoot":"unknown","sysKernelDebugger":"unknown",)"
        R"("sysGameDebugger":"unknown","sysTpm2":"unknown","sysKernelDma":"unknown","sysDriverBlocklist":"unknown",)"
        R"("language":"auto","lang":"es-AR"})");
    // The next attempt is said only while offline.
    s.State = stateOffline;
    EXPECT_EQ(newViewState(s, "", "", false).NextTry, 1766000030000);
}

// Each kind of failure and each reason for pairing again, by the page's names.
TEST(viewState, errorKindAndPairReasonNames) {
    // The value none must give an empty string, not a word. The loop covers just what is listed,
    // so a new kind needs its own row.
    const std::pair<errorKind, const char*> kinds[] = {
        {errorKind::none, ""},         {errorKind::network, "network"}, {errorKind::unreachable, "unreachable"},
        {errorKind::secure, "secure"}, {errorKind::server, "server"},   {errorKind::outdated, "outdated"},
        {errorKind::other, "other"},
    };
    for (auto [k, name] : kinds) {
        status s;
        // The first test expects "secure" while pairing, so the kind's name is not tied to the
        // offline state.
        s.State = stateOffline;
        s.Kind = k;
        EXPECT_EQ(newViewState(s, "", "", false).ErrorKind, name);
    }
    const std::pair<pairReason, const char*> reasons[] = {
        {pairReason::none, ""}, {pairReason::rejected, "rejected"}, {pairReason::unlinked, "unlinked"}};
    for (auto [r, name] : reasons) {
        status s;
        s.State = statePairing;
        s.Reason = r;
        EXPECT_EQ(newViewState(s, "", "", false).PairReason, name);
    }
}

// A status that nobody has filled in. An unset time must come out as 0, and a count that is not
// known as -1, so that it stays distinct from a real count of zero; notify starts as true.
TEST(viewState, defaultStatusGivesStartingAndZeroBeat) {
    auto v = newViewState(status{}, "", "", false);
    EXPECT_EQ(
        v.json(),
        R"({"state":"starting","pairCode":"","pairUrl":"","gameRunning":false,"lastError":"","lastBeat":0,)"
        R"("version":"","autostart":false,"linked":false,"webBase":"","errorKind":"","nextTry":0,"lastContact":0,)"
        R"("pairReason":"","outdated":false,"update":"idle","updateOffer":"","updateResult":"","updateFailure":"","updateChecked":0,)"
        R"("selfUpdate":false,"notify":true)"
        R"(,"lastReport":0,"reportCopy":false,"reportChecks":[],"reportOtherChecks":0,"reportProcesses":-1,"reportModules":-1,)"
        R"("reportDrivers":-1,"reportInputDevices":-1,"reportFindings":-1,"sysTestSigning":"unknown",)"
        R"("sysHvci":"unknown","sysSecureBoot":"unknown","sysKernelDebugger":"unknown",)"
        R"("sysGameDebugger":"unknown","sysTpm2":"unknown","sysKernelDma":"unknown","sysDriverBlocklist":"unknown","language":"auto","lang":"es-AR"})");
}

// The flag needs both stateOffline and errorKind::outdated. The server, network and none rows have
// the state without the kind, the active and pairing rows have the kind without the state, and all
// of them expect false.
TEST(viewState, outdatedOnlyWhenOfflineForTheVersion) {
    // From the failure's kind, never from its text: a message that merely quotes the refusal
    // (a service's error text, say) is not a refusal of this version.
    struct row {
        agentState state;
        errorKind kind;
        std::string lastError;
        bool outdated;
    };
    // The wording of a real refusal, reused in the none, active and pairing rows so that code
    // deciding by the text would fail there.
    const std::string refused = "latido: " + errOutdated.message();
    const row rows[] = {
        {stateOffline, errorKind::outdated, refused, true},
        {stateOffline, errorKind::outdated, "", true},
        {stateOffline, errorKind::server, "servidor: " + errOutdated.message(), false},
        {stateOffline, errorKind::network, "sin conexión", false},
        {stateOffline, errorKind::none, refused, false},
        {stateActive, errorKind::outdated, refused, false},
        {statePairing, errorKind::outdated, refused, false},
    };
    for (const auto& r : rows) {
        status s;
        s.State = r.state;
        s.Kind = r.kind;
        s.LastError = r.lastError;
        const viewState v = newViewState(s, "0.1.0", "", false);
        EXPECT_EQ(v.Outdated, r.outdated) << r.state << " " << r.lastError;
        // The details of a refusal say what happened, never the console's "descargala".
        EXPECT_EQ(v.LastError,
                  r.outdated ? "HTTP 426: el servidor no acepta la versión 0.1.0 de Veltrano AC" : r.lastError);
    }
}

TEST(viewState, updateFields) {
    struct row {
        updateState u;
        const char* json;  // the update keys as they end the record
    };
    // Designated initialisers leave the fields not named at their defaults, so the first row is an
    // untouched updateState: phase idle, nothing offered and selfUpdate false.
    const row rows[] = {
        {{},
         R"("update":"idle","updateOffer":"","updateResult":"","updateFailure":"","updateChecked":0,"selfUpdate":false})"},
        {{.Phase = updatePhase::checking, .CanUpdate = true},
         R"("update":"checking","updateOffer":"","updateResult":"","updateFailure":"","updateChecked":0,"selfUpdate":true})"},
        {{.Phase = updatePhase::downloading, .Offered = "0.2.0", .CanUpdate = true},
         R"("update":"downloading","updateOffer":"0.2.0","updateResult":"","updateFailure":"","updateChecked":0,"selfUpdate":true})"},
        {{.Phase = updatePhase::waiting, .Offered = "0.2.0", .CanUpdate = true},
         R"("update":"waiting","updateOffer":"0.2.0","updateResult":"","updateFailure":"","updateChecked":0,"selfUpdate":true})"},
        {{.Phase = updatePhase::installing, .Offered = "0.2.0", .CanUpdate = true},
         R"("update":"installing","updateOffer":"0.2.0","updateResult":"","updateFailure":"","updateChecked":0,"selfUpdate":true})"},
        {{.Result = updateResult::upToDate, .CanUpdate = true},
         R"("update":"idle","updateOffer":"","updateResult":"upToDate","updateFailure":"","updateChecked":0,"selfUpdate":true})"},
        {{.Result = updateResult::failed, .Failure = "Se cortó la descarga.", .CanUpdate = true},
         R"("update":"idle","updateOffer":"","updateResult":"failed","updateFailure":"Se cortó la descarga.","updateChecked":0,)"
         R"("selfUpdate":true})"},
        // A reason is shown only with a failure.
        {{.Result = updateResult::upToDate, .Failure = "vieja", .CanUpdate = true},
         R"("update":"idle","updateOffer":"","updateResult":"upToDate","updateFailure":"","updateChecked":0,"selfUpdate":true})"},
    };
    for (const auto& r : rows) {
        viewState v = newViewState(status{}, "0.1.0", "", false);
        // newViewState knows nothing of the update and leaves these keys idle and empty, so this
        // call has to come after it and before json().
        setUpdateFields(v, r.u);
        const std::string json = v.json();
        std::string want = r.json;
        // Each row is written with a closing brace, but in the record more keys come after it. For
        // the second row, "selfUpdate":true} becomes "selfUpdate":true, and so joins up with
        // "notify".
        want.back() = ',';  // the report's keys follow
        // The search includes the keys on both sides, so it pins the place of the update block in
        // the record as well as its contents.
        EXPECT_NE(json.find(R"("pairReason":"","outdated":false,)" + want + R"("notify":true,"lastReport":)"),
                  std::string::npos)
            << json;
    }
}

// The last report as the page sees it: before any, with every count and fact known, and with
// what the report does not tell.
TEST(viewState, lastReportFields) {
    struct row {
        const char* name;
        reportSummary r;
        const char* json;  // the report keys, from "lastReport" to the end of the record
    };
    // The part below a millisecond is dropped here too: both rows that carry this time expect
    // 1766000000123.
    const timePoint at = timePoint{} + milliseconds(1766000000123) + microseconds(999);
    // A count of -1 means that the report does not give it, which lets Modules = 0 in the
    // "completo" row stand for a true zero. The facts have three values in the same way: on, off
    // and unknown. That row fills System by position, so reordering its fields would change the
    // meaning: the first true is sysTestSigning "on", the false after it sysHvci "off".
    const row rows[] = {
        {"ninguno",
         {},
         R"("lastReport":0,"reportCopy":false,"reportChecks":[],"reportOtherChecks":0,"reportProcesses":-1,"reportModules":-1,)"
         R"("reportDrivers":-1,"reportInputDevices":-1,"reportFindings":-1,"sysTestSigning":"unknown",)"
         R"("sysHvci":"unknown","sysSecureBoot":"unknown","sysKernelDebugger":"unknown","sysGameDebugger":"unknown",)"
         R"("sysTpm2":"unknown","sysKernelDma":"unknown","sysDriverBlocklist":"unknown","language":"auto","lang":"es-AR"})"},
        // A summary without a time is no report, whatever else it holds.
        {"sin hora",
         {.Checks = {"system"}, .CopyKept = true, .ProcessHashes = 3, .System = {.HVCI = true}},
         R"("lastReport":0,"reportCopy":false,"reportChecks":[],"reportOtherChecks":0,"reportProcesses":-1,"reportModules":-1,)"
         R"("reportDrivers":-1,"reportInputDevices":-1,"reportFindings":-1,"sysTestSigning":"unknown",)"
         R"("sysHvci":"unknown","sysSecureBoot":"unknown","sysKernelDebugger":"unknown","sysGameDebugger":"unknown",)"
         R"("sysTpm2":"unknown","sysKernelDma":"unknown","sysDriverBlocklist":"unknown","language":"auto","lang":"es-AR"})"},
        {"completo",
         {.At = at,
          .Checks = {"devices", "drivers", "handles", "modules", "processes", "system"},
          .OtherChecks = 6504,
          .CopyKept = true,
          .ProcessHashes = 412,
          .Modules = 0,
          .Drivers = 187,
          .InputDevices = 3,
          .Findings = 2,
          .System = {true, false, true, false, false, true, false, true}},
         R"("lastReport":1766000000123,"reportCopy":true,)"
         R"("reportChecks":["devices","drivers","handles","modules","processes","system"],"reportOtherChecks":6504,)"
         R"("reportProcesses":412,)"
         R"("reportModules":0,"reportDrivers":187,"reportInputDevices":3,"reportFindings":2,"sysTestSigning":"on",)"
         R"("sysHvci":"off","sysSecureBoot":"on","sysKernelDebugger":"off","sysGameDebugger":"off","sysTpm2":"on",)"
         R"("sysKernelDma":"off","sysDriverBlocklist":"on","language":"auto","lang":"es-AR"})"},
        {"con desconocidos",
         {.At = at, .Checks = {"system"}, .System = {.SecureBoot = false, .TPM2 = true}},
         R"("lastReport":1766000000123,"reportCopy":false,"reportChecks":["system"],"reportOtherChecks":0,)"
         R"("reportProcesses":-1,)"
         R"("reportModules":-1,"reportDrivers":-1,"reportInputDevices":-1,"reportFindings":-1,)"
         R"("sysTestSigning":"unknown","sysHvci":"unknown","sysSecureBoot":"off","sysKernelDebugger":"unknown",)"
         R"("sysGameDebugger":"unknown","sysTpm2":"on","sysKernelDma":"unknown","sysDriverBlocklist":"unknown","language":"auto","lang":"es-AR"})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        status s;
        s.LastReport = r.r;
        const std::string json = newViewState(s, "0.1.0", "", false).json();
        const std::string want = r.json;
        // Guards the subtraction in the next check. Were the record shorter than the expected
        // tail, the unsigned difference would wrap to a huge offset and substr would throw; the
        // assertion ends the test first.
        ASSERT_GE(json.size(), want.size());
        // Compared from the end, so nothing may follow the closing brace or slip in among the last
        // keys.
        EXPECT_EQ(json.substr(json.size() - want.size()), want);
        // Ties the tail to the keys just before it, which the comparison from the end does not
        // look at.
        EXPECT_NE(json.find(R"("selfUpdate":false,"notify":true,)" + want), std::string::npos) << json;
        // Covers the record from its first character, so a misplaced comma ahead of the compared
        // tail is caught as well.
        EXPECT_TRUE(acceptJSON(json));
    }
}

TEST(viewState, stateNames) {
    struct row {
        // An int rather than agentState, so that the table can hold 4 and -1, which match no named
        // state. Both must fall back to "starting".
        int state;
        const char* name;
    };
    const row rows[] = {{stateStarting, "starting"}, {statePairing, "pairing"}, {stateActive, "active"},
                        {stateOffline, "offline"},   {4, "starting"},           {-1, "starting"}};
    for (const auto& r : rows) {
        // The bare function and the viewState field are checked against the same row, so the two
        // cannot come to differ unnoticed.
        EXPECT_EQ(stateName(static_cast<agentState>(r.state)), r.name) << r.state;
        status s;
        s.State = static_cast<agentState>(r.state);
        EXPECT_EQ(newViewState(s, "", "", false).State, r.name) << r.state;
    }
}

// The conversion rounds down, not towards zero. 999,900 microseconds give 999 and 1 microsecond
// gives 0, but 1 microsecond before the epoch gives -1, where plain truncation would give 0.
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

// The window and the tray say the same words for a kind of failure: the page's es-AR catalog
// holds the agent's title (the tray's status line) and label (the "Conexión" card) under the
// kind's name (kind.none: a failure of no known kind).
TEST(viewState, pageSaysTheTraysWordsForEachKind) {
    const embeddedFile* catalog = uiEmbedded.file("ui/i18n/es-AR.json");
    ASSERT_NE(catalog, nullptr);
    const std::string text(catalog->text());
    // The kinds are written out by hand, so a new one has to be added here before its words are
    // compared.
    for (errorKind k : {errorKind::none, errorKind::network, errorKind::unreachable, errorKind::secure,
                        errorKind::server, errorKind::outdated, errorKind::other}) {
        const failureWords w = failureWordsOf(k);
        // The page's name for none is the empty string, which would make the key "kind..title";
        // the catalog uses the word none instead.
        const std::string name = k == errorKind::none ? "none" : std::string(errorKindName(k));
        // The entries are searched for as raw text, not through a JSON parser. The catalog must
        // therefore keep one space after the colon and a comma and line feed after the value, so
        // an entry moved to the end of its object, with no comma, would not be found.
        for (const std::string& entry : {"\"kind." + name + ".title\": \"" + std::string(w.Title) + "\",\n",
                                         "\"kind." + name + ".label\": \"" + std::string(w.Label) + "\",\n"}) {
            EXPECT_NE(text.find(entry), std::string::npos) << entry;
        }
    }
}

// A missing key and a null value both leave the member at its default, false or empty. Keys may
// come in any order, unknown ones are passed over, blanks around the value are allowed, and a bare
// null gives an empty command. Decoding does not judge the name: "Unlink" comes back with its
// capital letter.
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
        {R"({"cmd":"updateNow"})", "updateNow", false, ""},
        {R"({"cmd":"checkUpdates"})", "checkUpdates", false, ""},
        {R"({"cmd":"openDownload"})", "openDownload", false, ""},
        {R"({"cmd":"copy","value":null,"text":null})", "copy", false, ""},
        {R"({"text":"x","cmd":"copy","extra":[1,2]})", "copy", false, "x"},
        {R"({})", "", false, ""},
        {R"(null)", "", false, ""},
        {R"( {"cmd":"Unlink"} )", "Unlink", false, ""},
    };
    for (const auto& r : rows) {
        auto c = parseWindowCmd(r.json);
        // Ends the test at a refused command, because the lines after it read the value through c.
        ASSERT_TRUE(c.has_value()) << r.json << ": " << c.error().message();
        EXPECT_EQ(c->Cmd, r.cmd) << r.json;
        EXPECT_EQ(c->Value, r.value) << r.json;
        EXPECT_EQ(c->Text, r.text) << r.json;
    }
}

// Refused are text that is not JSON, JSON whose outermost value is a string, array or number,
// members of the wrong type, and anything but blanks after the value. Types are not converted: the
// string "true" does not pass for true, nor the number 5 for text.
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
    // The s suffix makes each literal a std::string that keeps the NUL and what follows it;
    // "null\0{"s has six characters. As a plain C string it would stop at the NUL, and the parser
    // would be given a valid command.
    for (const auto& b : {"{\"cmd\":\"ready\"}\0garbage"s, "{\"cmd\":\"openLogs\"}\0"s, "null\0{"s})
        EXPECT_FALSE(parseWindowCmd(b).has_value()) << ::testing::PrintToString(b);
}

// The encoder writes the three keys even when they hold their defaults, although the decoder
// accepts a command without them.
TEST(windowCmd, ownEncodingHasAllThreeKeys) {
    EXPECT_EQ(windowCmd{}.json(), R"({"cmd":"","value":false,"text":""})");
    EXPECT_EQ((windowCmd{"openWeb", false, ""}).json(), R"({"cmd":"openWeb","value":false,"text":""})");
    EXPECT_EQ((windowCmd{"copy", true, "A\"B"}).json(), R"({"cmd":"copy","value":true,"text":"A\"B"})");
    // What the program writes, it reads back unchanged.
    windowCmd c{"setAutostart", true, "é<>"};
    // The text mixes a letter outside ASCII with angle brackets, so whatever form the encoder
    // picks for them, the decoder must give back the original bytes.
    auto back = parseWindowCmd(c.json());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Cmd, c.Cmd);
    EXPECT_EQ(back->Value, c.Value);
    EXPECT_EQ(back->Text, c.Text);
}

}  // namespace
}  // namespace vt
