// The page's commands, the state the host pushes into the page and its re-encoding for the
// page's script call.
#include <algorithm>
#include <chrono>

#include "agent/sent_report.hpp"
#include "base/json.hpp"
#include "desktop/page_contract.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto c = parseWindowCmd(text)) {
        // What was read survives the program's own encoding.
        auto back = parseWindowCmd(c->json());
        VT_FUZZ_REQUIRE(back && back->Cmd == c->Cmd && back->Value == c->Value && back->Text == c->Text);
    }
    // The re-encoding for the script call: whatever the text, what comes out is the same JSON
    // object, with nothing raw in it that ends a string or a script element in other grammars,
    // and re-encoding it again changes nothing.
    if (auto out = pageState(text)) {
        for (std::string_view bad : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
            VT_FUZZ_REQUIRE(out->find(bad) == std::string::npos);
        auto a = parseOrderedJSON(text);
        auto b = parseOrderedJSON(*out);
        VT_FUZZ_REQUIRE(a && b && b->is_object() && *a == *b);
        VT_FUZZ_REQUIRE(pageState(*out) == out);
    }
    // Whatever the texts of a state, its JSON is one object with every key.
    fuzzing::input in(data, size);
    viewState v;
    v.State = in.text(64, '\0');
    v.PairCode = in.text(64, '\0');
    v.PairURL = in.text(256, '\0');
    v.LastError = in.text(512, '\0');
    v.Version = in.text(32, '\0');
    v.WebBase = in.text(256, '\0');
    v.LastBeat = in.take<std::int64_t>();
    v.GameRunning = in.take<std::uint8_t>() & 1;
    v.ErrorKind = in.text(32, '\0');
    v.PairReason = in.text(32, '\0');
    v.NextTry = in.take<std::int64_t>();
    v.LastContact = in.take<std::int64_t>();
    v.Update = in.text(32, '\0');
    v.UpdateOffer = in.text(32, '\0');
    v.UpdateFailure = in.text(256, '\0');
    v.UpdateChecked = in.take<std::int64_t>();
    v.Notify = in.take<std::uint8_t>() & 1;
    v.Language = in.text(16, '\0');
    v.Lang = in.text(16, '\0');
    auto j = parseJSON(v.json());
    VT_FUZZ_REQUIRE(j && j->is_object() && j->size() == 41);
    // The host's own state passes the page's re-encoding unchanged.
    VT_FUZZ_REQUIRE(pageState(v.json()) == v.json());

    // A kept report's body, whatever it holds, gives counts of -1 or more and a state with every
    // key; the counts of checks not asked are unknown.
    sentReport sent;
    sent.At = timePoint{} + std::chrono::milliseconds(1 + (in.take<std::uint32_t>() & 0xffffff));
    for (int n = in.take<std::uint8_t>() & 7; n > 0; --n) sent.Checks.push_back(in.text(16, ','));
    sent.Body = std::string(in.rest());
    status st;
    st.LastReport = summarizeReport(sent, true);
    const reportSummary& sum = st.LastReport;
    for (std::int64_t n : {sum.ProcessHashes, sum.Modules, sum.Drivers, sum.InputDevices, sum.Findings})
        VT_FUZZ_REQUIRE(n >= -1);
    auto asked = [&](const char* c) {
        return std::find(sent.Checks.begin(), sent.Checks.end(), c) != sent.Checks.end();
    };
    VT_FUZZ_REQUIRE(asked("processes") || sum.ProcessHashes == -1);
    VT_FUZZ_REQUIRE(asked("drivers") || sum.Drivers == -1);
    // The readable copy of a body that is JSON is the same JSON.
    if (auto readable = readableReport(sent.Body)) {
        auto a = parseJSON(sent.Body);
        auto b = parseJSON(*readable);
        VT_FUZZ_REQUIRE(a && b && *a == *b);
    }
    const std::string stateText = newViewState(st, "0.1.0", "", false).json();
    auto state = parseJSON(stateText);
    VT_FUZZ_REQUIRE(state && state->is_object() && state->size() == 41);
    VT_FUZZ_REQUIRE(pageState(stateText) == stateText);
    return 0;
}
