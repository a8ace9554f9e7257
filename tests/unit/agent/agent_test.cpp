// The agent's session logic with scripted service answers, a fake clock and a fake sleep:
// no test waits for real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "agent/agent.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "support/fake_transport.hpp"

namespace vt {

// The tests' seam into the agent's session steps and report state.
struct agentTestAccess {
    // Runs the pairing step alone, without the session loop around it, so a test sees the token or
    // the error that pairing itself returns.
    static result<std::string> pair(agent& a, const ctx& c) { return a.pair(c); }
    // The names of checks asked for and not yet reported. It is returned by reference, so it shows
    // the agent's live state after a run.
    static std::set<std::string>& pending(agent& a) { return a.pending_; }
    // The start of the gap between reports, on the monotonic clock. The reference lets a test set
    // it before run and so begin inside the gap.
    static std::optional<monoPoint>& lastSent(agent& a) { return a.lastSent_; }
    static const apiClient& api(const agent& a) { return a.api_; }
    static const std::string& webBase(const agent& a) { return a.webBase_; }
};

namespace {

using namespace std::chrono_literals;
using access = agentTestAccess;
using testing::recordedRequest;
using testing::reply;

// Stands in for the machine. Tests set its fields before running the agent and read the recorded
// calls afterwards.
class fakePlatform : public platform {
public:
    // Value-initialised, so unless a test sets it no game is running and the bodies say
    // "game_running":false.
    gameProcess g{};
    std::optional<bool> dma;
    // Whatever names are asked for, the default result holds one process hash. It must not be
    // empty, because the agent does not send an empty report and tests that wait for a request to
    // /report would see none.
    std::function<report(const std::vector<std::string>&)> checks = [](const std::vector<std::string>&) {
        report r;
        r.ProcessHashes = {"aa"};
        return r;
    };
    // One entry per call to runChecks, with the names as the agent passed them. It shows both how
    // often the checks ran and that duplicates were merged.
    std::vector<std::vector<std::string>> runs;
    // Shows whether the agent asks for the identifier again on later heartbeats.
    int hwidCalls = 0;

    std::optional<bool> dmaProtection() override { return dma; }
    gameProcess game() override { return g; }
    std::string hwid() override {
        ++hwidCalls;
        return "hw";
    }
    // The call is recorded before the scripted result is made. The process id is not recorded.
    report runChecks(const std::vector<std::string>& names, std::uint32_t) override {
        runs.push_back(names);
        return checks(names);
    }
};

// A token store in memory. An empty token means the PC is not linked, and each operation can be
// made to fail on its own.
class fakeStore : public tokenStore {
public:
    std::string token;
    // Makes load return an error, which is a different case from a successful load of an empty
    // token.
    bool failLoad = false;
    // While set, save returns this error and leaves the old token in place.
    error saveErr;
    error clearErr;  // a deletion that fails keeps the token in place
    // Both counters include attempts that fail, so a test can see that a deletion was retried.
    int clears = 0, saves = 0;
    error clear() override {
        ++clears;
        if (clearErr) return clearErr;
        token.clear();
        return {};
    }
    result<std::string> load() override {
        if (failLoad) return fail("no se pudo descifrar");
        return token;
    }
    error save(const std::string& t) override {
        ++saves;
        if (saveErr) return saveErr;
        token = t;
        return {};
    }
};

// The report copy in memory; `saveErr` makes every save fail, `loaded` is what load gives.
class fakeReports : public reportStore {
public:
    // The default is a successful load that found no copy. An error here instead means that a copy
    // exists but cannot be read.
    result<std::optional<sentReport>> loaded = std::optional<sentReport>();
    error saveErr;
    // Holds accepted saves only; a save that fails through saveErr leaves no entry.
    std::vector<sentReport> saved;
    int loads = 0;
    result<std::optional<sentReport>> load() override {
        ++loads;
        return loaded;
    }
    error save(const sentReport& r) override {
        if (saveErr) return saveErr;
        saved.push_back(r);
        return {};
    }
};

// Keeps each status and each pairing code in the order the agent announced them, so tests can
// check states that are soon replaced by others.
class recordingUI : public ui {
public:
    std::vector<status> statuses;
    std::vector<std::pair<std::string, std::string>> codes;
    void setStatus(const status& s) override { statuses.push_back(s); }
    void showPairCode(const std::string& code, const std::string& link) override { codes.emplace_back(code, link); }
};

// Everything an agent needs, with time under the test's control.
struct harness {
    // Shared with the agent, so the harness can still replace the answer function after the agent
    // was built, as stopAfter does.
    std::shared_ptr<testing::fakeTransport> http = std::make_shared<testing::fakeTransport>();
    fakePlatform plat;
    fakeStore store;
    fakeReports reports;
    recordingUI u;
    // Declared after the platform, the stores and the UI it is given, so it is destroyed before
    // them.
    std::unique_ptr<agent> a;
    // Time passes only through the fake sleep; both clocks follow it. `wallJump` moves the
    // wall clock alone, as when the system's time is set.
    timePoint t0 = timePoint{} + std::chrono::hours(24 * 365 * 56);
    // Far enough from zero that a test can place an earlier moment before it, such as m0 - 5s, and
    // different from t0 so that the two clocks cannot be mixed up unnoticed.
    monoPoint m0 = monoPoint{} + std::chrono::hours(1000);
    // Time driven so far. It is the common base of both clocks and of the times in the timeline.
    duration elapsed{};
    duration wallJump{};
    // The length asked for in each wait, even when a click cuts the wait short: a 20 s wait ended
    // after 1 s is still recorded as 20 s.
    std::vector<duration> sleeps;
    std::vector<std::string> logs;
    // The context that run and pair get, with the function that cancels it. Cancelling it is how a
    // test stops the agent, whose session loop would otherwise go on.
    std::pair<ctx, std::function<void()>> root = ctx::withCancel(ctx::background());
    // Called after the time of a wait has passed but before the wait reports its result, so an
    // unlink or a cancel made here ends that same wait.
    std::function<void(duration)> onSleep;  // may cancel
    // The player's "retry now" clicks, as times since t0 in order: a wait that reaches one
    // stops there, the agent's retryNow runs, and the wait ends when that cancelled it.
    std::deque<duration> clicks;
    // Answers per path, consumed in order; the last one repeats.
    std::map<std::string, std::deque<result<httpResponse>>> script;
    // Each request is entered before its answer is chosen, so requests that fail are in it too.
    std::vector<std::pair<double, recordedRequest>> timeline;  // seconds since t0
    bool selfUpdating = false;                                 // the copy updates itself

    explicit harness(const std::string& webBase = "https://web.test") {
        agentOptions o;
        o.reports = &reports;
        // Asked through a function, so a test can still set selfUpdating after the harness has
        // built the agent.
        o.selfUpdating = [this] { return selfUpdating; };
        // Only this clock adds wallJump; monoNow leaves it out. Anything in the agent that
        // measures a span with the wrong clock shows up when a test sets wallJump.
        o.now = [this] { return t0 + elapsed + wallJump; };
        o.monoNow = [this] { return m0 + elapsed; };
        // Returns true when the wait ran to its end and false when its context was cancelled,
        // before or during it.
        o.sleep = [this](const ctx& c, duration d) {
            // A wait on a context that is already cancelled takes no time and is not recorded, so
            // the lists of sleeps hold no entry after the stop.
            if (c.cancelled()) return false;
            sleeps.push_back(d);
            // A click counts for this wait only if it comes strictly before its end. With 15 s
            // elapsed and a 20 s wait, a click at 16 moves elapsed to 16 and leaves 19 s. If
            // retryNow cancels the wait it returns there; otherwise the remaining 19 s go on.
            while (!clicks.empty() && clicks.front() < elapsed + d) {
                // A click dated before the present moment is taken now, so time never runs
                // backwards.
                duration at = std::max(clicks.front(), elapsed);
                // Removed before retryNow is called, so that each click is delivered once.
                clicks.pop_front();
                d -= at - elapsed;
                elapsed = at;
                a->retryNow();
                if (c.cancelled()) return false;
            }
            elapsed += d;
            if (onSleep) onSleep(d);
            return !c.cancelled();
        };
        a = std::make_unique<agent>(webBase, "0.1.0", plat, store, &u, http, o);
        http->answer = [this](const recordedRequest& r) -> result<httpResponse> {
            timeline.emplace_back(std::chrono::duration<double>(elapsed).count(), r);
            // The index creates an empty queue for a path with no script, which the next check
            // treats as an unexpected request.
            auto& q = script[r.path()];
            // A request the test did not foresee cancels the root and fails. The agent then stops
            // instead of retrying for ever in fake time.
            if (q.empty()) {
                root.second();
                return fail(errCanceled);
            }
            auto ans = q.front();
            // The last answer stays in the queue, which is what makes it repeat.
            if (q.size() > 1) q.pop_front();
            return ans;
        };
        // The sink is global to the process and captures this harness. It drops the first 20
        // characters and the final newline, so tests compare message text alone. A line shorter
        // than 20 characters would make substr throw.
        setLogStderrSink([this](std::string_view line) {
            std::string s(line.substr(20));
            if (!s.empty() && s.back() == '\n') s.pop_back();
            logs.push_back(s);
        });
    }
    // The sink holds a pointer to this object, so it must be removed before the harness goes away.
    ~harness() { setLogStderrSink({}); }

    // Replaces the whole script of the path, including answers not yet consumed.
    void answers(const std::string& path, std::vector<result<httpResponse>> list) {
        script[path] = std::deque<result<httpResponse>>(list.begin(), list.end());
    }
    std::vector<recordedRequest> requestsTo(const std::string& path) {
        std::vector<recordedRequest> out;
        for (auto& [at, r] : timeline)
            if (r.path() == path) out.push_back(r);
        return out;
    }
    // Seconds of driven time since the start, so a wallJump does not show in them.
    std::vector<double> timesOf(const std::string& path) {
        std::vector<double> out;
        for (auto& [at, r] : timeline)
            if (r.path() == path) out.push_back(at);
        return out;
    }
    // Cancels the root once `n` requests to `path` were made.
    void stopAfter(const std::string& path, size_t n) {
        // Wraps the current answer function rather than replacing it. Several calls can therefore
        // be stacked, and whichever limit is reached first stops the agent.
        auto prev = http->answer;
        http->answer = [this, prev, path, n](const recordedRequest& r) {
            // The earlier function runs first because it adds this request to the timeline, so the
            // count includes it. The n-th request still gets its answer, and the agent can act on
            // that answer although the root is cancelled.
            auto res = prev(r);
            if (requestsTo(path).size() >= n) root.second();
            return res;
        };
    }
};

// The code is inserted as it is, so it must hold no character that JSON needs escaped. The poll
// token derives from it: code "XYZ" gives "pt-XYZ", which lets a test tell which code a poll
// belongs to.
std::string startBody(const std::string& code, int poll, int expires) {
    return R"({"code":")" + code + R"(","poll_token":"pt-)" + code + R"(","poll_seconds":)" + std::to_string(poll) +
           R"(,"expires_in":)" + std::to_string(expires) + "}";
}

// Both slashes at the end go, not just one. Otherwise the client address and the pairing link
// built on the base would contain empty path segments.
TEST(Agent, WebBaseTrailingSlashes) {
    harness h("https://web.test//");
    EXPECT_EQ(access::api(*h.a).base(), "https://web.test/webhooks/ac/client");
    EXPECT_EQ(access::webBase(*h.a), "https://web.test");
}

// Runs one code to its expiry per case, with each poll answered "pending", and derives the
// expected polls from the interval and the lifetime.
TEST(Pairing, IntervalsAndLifetimes) {
    struct pairCase {
        const char* start;
        // The interval and lifetime in seconds that the agent should use, which can differ from
        // those in the answer.
        double every;
        double lifetime;
    };
    // Missing, zero or too small values end at 2 s between polls and 60 s of life. Values at or
    // above those limits are used as they are.
    const pairCase cases[] = {
        {R"({"code":"A","poll_token":"p"})", 2, 60},
        {R"({"code":"A","poll_token":"p","poll_seconds":0,"expires_in":0})", 2, 60},
        {R"({"code":"A","poll_token":"p","poll_seconds":1,"expires_in":59})", 2, 60},
        {R"({"code":"A","poll_token":"p","poll_seconds":7,"expires_in":60})", 7, 60},
        {R"({"code":"A","poll_token":"p","poll_seconds":30,"expires_in":600})", 30, 600},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.start);
        harness h;
        h.answers("/pair/start", {reply(200, tc.start)});
        h.answers("/pair/poll", {reply(202)});
        // The second start request can only come once the first code has expired, so all polls of
        // the first code are in the timeline by then.
        h.stopAfter("/pair/start", 2);
        auto r = access::pair(*h.a, h.root.first);
        EXPECT_FALSE(r);
        // The first poll one interval after the code; the deadline is tested before each wait,
        // so the last poll can come up to one interval after the lifetime.
        auto polls = h.timesOf("/pair/poll");
        // With 7 s and 60 s, 60 / 7 rounds up to 9 polls. After the eighth, at 56 s, the deadline
        // has not passed, so one more wait leads to the last poll at 63 s. With 2 s the thirtieth
        // poll falls at 60 s exactly and no other follows.
        size_t want = static_cast<size_t>(std::ceil(tc.lifetime / tc.every));
        ASSERT_EQ(polls.size(), want);
        for (size_t i = 0; i < polls.size(); ++i) EXPECT_DOUBLE_EQ(polls[i], tc.every * static_cast<double>(i + 1));
        // A fresh code follows at once.
        EXPECT_DOUBLE_EQ(h.timesOf("/pair/start").back(), polls.back());
    }
}

TEST(Pairing, ExpiredCodeIsReplacedAtOnceAndLinkIsEscaped) {
    harness h;
    h.answers("/pair/start", {reply(200, startBody("A B&C/D", 5, 600)), reply(200, startBody("XYZ", 5, 600))});
    // The 410 ends the first code at 5 s and the second is requested at that moment. Its polls
    // then come at 10 s, still pending, and at 15 s, confirmed.
    h.answers("/pair/poll", {reply(410), reply(202), reply(200, R"({"token":"tok-1","device_id":"dev-9"})")});
    auto r = access::pair(*h.a, h.root.first);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "tok-1");
    EXPECT_EQ(h.store.token, "tok-1");
    EXPECT_EQ(h.timesOf("/pair/start"), (std::vector<double>{0, 5}));
    EXPECT_EQ(h.timesOf("/pair/poll"), (std::vector<double>{5, 10, 15}));
    ASSERT_EQ(h.u.codes.size(), 2u);
    // The space becomes "+", "&" becomes "%26" and "/" becomes "%2F". An unescaped "&" would end
    // the code parameter early.
    EXPECT_EQ(h.u.codes[0].second, "https://web.test/ac/vincular?code=A+B%26C%2FD");
    EXPECT_EQ(h.u.codes[1].first, "XYZ");
    // Index 1 is the first poll after the replacement. It has to carry the new code together with
    // the new poll token, not one of the expired pair.
    EXPECT_EQ(h.requestsTo("/pair/poll")[1].body, R"({"code":"XYZ","poll_token":"pt-XYZ"})");
    // Confirmed: code and address emptied, still pairing until a heartbeat is accepted.
    const status& last = h.u.statuses.back();
    EXPECT_EQ(last.State, statePairing);
    EXPECT_EQ(last.PairCode, "");
    EXPECT_EQ(last.PairURL, "");
    // Comparing the whole log also shows that the token itself is not written to it.
    EXPECT_EQ(h.logs, (std::vector<std::string>{"PC vinculada (dispositivo dev-9)"}));
}

// A network error, a server error and even a 401 leave the current code alive. Here a 401 does not
// lead to a new pairing, as it does when a heartbeat gets one.
TEST(Pairing, FailingPollsAreLoggedAndTheStatusStays) {
    harness h;
    h.answers("/pair/start", {reply(200, startBody("C1", 2, 60))});
    h.answers("/pair/poll", {fail("sin red"), reply(500, "x"), reply(401), reply(202)});
    // The fourth poll, answered 202, is the last. A pending answer adds no log line, so three are
    // expected.
    h.stopAfter("/pair/poll", 4);
    EXPECT_FALSE(access::pair(*h.a, h.root.first));
    EXPECT_EQ(h.logs,
              (std::vector<std::string>{"consulta de vinculación: sin red", "consulta de vinculación: HTTP 500 : x",
                                        "consulta de vinculación: dispositivo desvinculado o token inválido"}));
    EXPECT_EQ(h.u.statuses.back().State, statePairing);
    // The failed polls send no further status; the only one is that of the code on offer.
    EXPECT_EQ(h.u.statuses.size(), 1u);
}

// The service has confirmed the pairing, but a token that cannot be stored makes pair return the
// store's own error rather than the token. The wait before another attempt belongs to the session
// loop.
TEST(Pairing, SaveFailureEndsPairingWithThatError) {
    harness h;
    h.store.saveErr = error::make("disco lleno");
    h.answers("/pair/start", {reply(200, startBody("C1", 2, 60))});
    h.answers("/pair/poll", {reply(200, R"({"token":"t"})")});
    auto r = access::pair(*h.a, h.root.first);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(h.store.saveErr));
}

TEST(Session, StartFailureShowsOfflineAndWaits15Seconds) {
    harness h;
    h.answers("/pair/start", {fail("sin red")});
    // Cancels during the first wait. The scripted failure repeats, so the session would otherwise
    // keep asking for a code.
    h.onSleep = [&](duration) { h.root.second(); };
    h.a->run(h.root.first);
    EXPECT_EQ(h.logs, (std::vector<std::string>{"vinculación: sin red"}));
    EXPECT_EQ(h.sleeps, (std::vector<duration>{15s}));
    EXPECT_EQ(h.u.statuses.back().State, stateOffline);
    // LastError keeps the text of the failure, while String gives the fixed sentence for the
    // state.
    EXPECT_EQ(h.u.statuses.back().LastError, "sin red");
    EXPECT_EQ(h.u.statuses.back().String(), "Sin conexión con Veltrano");
}

// The checks argument is a ready JSON array, inserted without quotes. When it is empty the key is
// left out altogether, which is how the service asks for nothing.
std::string okBody(const std::string& nonce, int nextIn, const std::string& checks = "") {
    return R"({"status":"ok","nonce":")" + nonce + R"(","next_in":)" + std::to_string(nextIn) +
           (checks.empty() ? "" : R"(,"checks":)" + checks) + "}";
}

TEST(Heartbeat, NonceChainAndProofs) {
    harness h;
    h.store.token = "tok";
    h.plat.g = {4242, true};
    h.plat.dma = true;
    h.answers("/heartbeat", {reply(200, okBody("n1", 5)), reply(200, okBody("", 5)),
                             reply(200, R"({"status":"wait","nonce":"n3"})"), fail("sin red"), reply(200, "")});
    // Five answers are scripted for six requests, so the empty 200 answer serves the fifth and the
    // sixth.
    h.stopAfter("/heartbeat", 6);
    h.a->run(h.root.first);
    auto hb = h.requestsTo("/heartbeat");
    ASSERT_EQ(hb.size(), 6u);
    auto nonceOf = [](const recordedRequest& r) { return nlohmann::json::parse(r.body)["nonce"].get<std::string>(); };
    auto proofOf = [](const recordedRequest& r) { return nlohmann::json::parse(r.body)["proof"].get<std::string>(); };
    // Comparing the raw text fixes the order of the keys as well as their values. Nonce and proof
    // are empty because no answer has supplied a nonce yet.
    EXPECT_EQ(
        hb[0].body,
        R"({"nonce":"","proof":"","game_running":true,"client_version":"0.1.0","hwid":"hw","dma_protection":true})");
    EXPECT_EQ(nonceOf(hb[1]), "n1");
    // The proof covers the token, the nonce just received, the game state and the client version,
    // so the test recomputes it from the same four values.
    EXPECT_EQ(proofOf(hb[1]), heartbeatProof("tok", "n1", true, "0.1.0"));
    EXPECT_EQ(nonceOf(hb[2]), "");  // "ok" with an empty nonce: no proof next
    EXPECT_EQ(proofOf(hb[2]), "");
    EXPECT_EQ(nonceOf(hb[3]), "n3");  // another status still hands on its nonce
    EXPECT_EQ(proofOf(hb[3]), heartbeatProof("tok", "n3", true, "0.1.0"));
    EXPECT_EQ(nonceOf(hb[4]), "");  // after a failure the chain starts over
    EXPECT_EQ(nonceOf(hb[5]), "");  // an empty 200 answer has an empty nonce
    EXPECT_EQ(h.timesOf("/heartbeat"), (std::vector<double>{0, 5, 10, 10.3, 15.3, 15.6}));
    // Six heartbeats share one reading of the hardware identifier.
    EXPECT_EQ(h.plat.hwidCalls, 1);
    EXPECT_EQ(h.logs, (std::vector<std::string>{"heartbeat: sin red"}));
}

// Seven failures wait 5, 10, 20, 40 and then 60 s, since 80 would pass the limit. The answer
// "later" waits 300 ms and resets the sequence, so the next failure waits 5 s again.
TEST(Heartbeat, BackoffDoublesToSixtyAndResets) {
    harness h;
    h.store.token = "tok";
    std::vector<result<httpResponse>> answers(7, fail("sin red"));
    answers.push_back(reply(200, R"({"status":"later"})"));
    answers.push_back(fail("sin red"));
    h.answers("/heartbeat", answers);
    // Nine waits lie between ten requests. The tenth fails with the root already cancelled, so its
    // own wait is not recorded.
    h.stopAfter("/heartbeat", 10);
    h.a->run(h.root.first);
    EXPECT_EQ(h.sleeps, (std::vector<duration>{5s, 10s, 20s, 40s, 60s, 60s, 60s, 300ms, 5s}));
    EXPECT_EQ(h.u.statuses.back().State, stateOffline);
    EXPECT_EQ(h.u.statuses.back().LastError, "sin red");
}

TEST(Heartbeat, OutdatedPausesFiveMinutesWithoutTouchingBackoff) {
    // The log sends a copy that cannot update itself to the download page; one that updates
    // itself says so instead.
    for (bool selfUpdating : {false, true}) {
        harness h;
        h.selfUpdating = selfUpdating;
        h.store.token = "tok";
        h.answers("/heartbeat", {fail("sin red"), reply(426), reply(426), fail("sin red")});
        h.stopAfter("/heartbeat", 5);
        h.a->run(h.root.first);
        // The first failure waits 5 s and the next one 10 s, although two pauses of 300 s lie
        // between them: a 426 neither resets the doubling nor advances it.
        EXPECT_EQ(h.sleeps, (std::vector<duration>{5s, 300s, 300s, 10s}));
        ASSERT_GE(h.logs.size(), 2u);
        // Entry 0 is the network failure that comes first in the script; entry 1 belongs to the
        // first 426.
        EXPECT_EQ(h.logs[1],
                  selfUpdating
                      ? "heartbeat: el servicio ya no acepta esta versión (HTTP 426): Veltrano AC se actualiza ahora"
                      : "heartbeat: hay una versión nueva de Veltrano AC: descargala desde veltrano.gg");
    }
}

TEST(Pairing, OutdatedStartOfASelfUpdatingCopyLogsTheUpdate) {
    harness h;
    h.selfUpdating = true;
    h.answers("/pair/start", {reply(426)});
    h.stopAfter("/pair/start", 2);
    h.a->run(h.root.first);
    ASSERT_FALSE(h.logs.empty());
    // Sending the player to the download page would contradict a copy that updates itself, so no
    // line may do it, not only the first.
    for (const auto& l : h.logs) EXPECT_EQ(l.find("descargala"), std::string::npos) << l;
    EXPECT_NE(
        std::find(h.logs.begin(), h.logs.end(),
                  "vinculación: el servicio ya no acepta esta versión (HTTP 426): Veltrano AC se actualiza ahora"),
        h.logs.end());
}

TEST(Heartbeat, NextInDefaultsAndHasNoCap) {
    struct nextCase {
        const char* body;
        duration want;
    };
    // Zero, a negative number and a missing value give 10 s. An hour is taken as it stands, since
    // the agent sets no upper limit on what the service asks.
    const nextCase cases[] = {
        {R"({"status":"ok","next_in":0})", 10s},
        {R"({"status":"ok","next_in":-5})", 10s},
        {R"({"status":"ok"})", 10s},
        {R"({"status":"ok","next_in":3600})", 3600s},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.body);
        harness h;
        h.store.token = "tok";
        h.answers("/heartbeat", {reply(200, tc.body)});
        h.stopAfter("/heartbeat", 2);
        h.a->run(h.root.first);
        ASSERT_FALSE(h.sleeps.empty());
        EXPECT_EQ(h.sleeps[0], tc.want);
        EXPECT_EQ(h.u.statuses.back().State, stateActive);
        // The second heartbeat comes one wait after the first. Its answer is still processed
        // although the root was cancelled during that request, so LastBeat is its time.
        EXPECT_EQ(h.u.statuses.back().LastBeat, h.t0 + tc.want);
        EXPECT_EQ(h.u.statuses.back().String(), "Activo");
    }
}

// The 401 at 5 s starts a pairing at once, the poll at 7 s confirms it, and the third heartbeat
// follows with the new token without run being called again.
TEST(Heartbeat, RejectedTokenClearsItAndPairsAgain) {
    harness h;
    h.store.token = "old";
    h.answers("/heartbeat", {reply(200, okBody("n", 5)), reply(401), reply(200, okBody("n2", 5))});
    h.answers("/pair/start", {reply(200, startBody("NEW", 2, 60))});
    h.answers("/pair/poll", {reply(200, R"({"token":"new-tok","device_id":"d2"})")});
    h.stopAfter("/heartbeat", 3);
    h.a->run(h.root.first);
    EXPECT_EQ(h.store.clears, 1);
    EXPECT_EQ(h.store.token, "new-tok");
    EXPECT_EQ(h.requestsTo("/heartbeat")[2].header("Authorization"), "Bearer new-tok");
    EXPECT_EQ(h.logs[0], "el backend desconoce este dispositivo: se vuelve a vincular");
    // Linked false and LastBeat zero right after the rejection.
    bool sawUnlinked = false;
    for (const auto& s : h.u.statuses)
        if (!s.Linked && s.LastBeat == timePoint{} && s.State == stateActive) sawUnlinked = true;
    EXPECT_TRUE(sawUnlinked);
    EXPECT_TRUE(h.u.statuses.back().Linked);
}

// Every failure the player sees carries its kind, when the next attempt comes and the last
// time the service answered; an accepted heartbeat clears the first two.
TEST(Retry, OfflineStatusCarriesKindNextTryAndLastContact) {
    harness h;
    h.store.token = "tok";
    h.answers("/heartbeat", {reply(200, okBody("n", 10)), fail(withKind(errorKind::network, "sin red")), reply(503),
                             reply(200, okBody("n", 10))});
    h.stopAfter("/heartbeat", 4);
    h.a->run(h.root.first);
    EXPECT_EQ(h.timesOf("/heartbeat"), (std::vector<double>{0, 10, 15, 25}));
    // Successful and pairing statuses are left out, so index 0 is the network failure at 10 s and
    // index 1 the 503 at 15 s.
    std::vector<status> offline;
    for (const auto& s : h.u.statuses)
        if (s.State == stateOffline) offline.push_back(s);
    ASSERT_EQ(offline.size(), 2u);
    EXPECT_EQ(offline[0].Kind, errorKind::network);
    // The failure at 10 s is the first in a row and waits 5 s.
    EXPECT_EQ(offline[0].NextTry, h.t0 + 15s);
    EXPECT_EQ(offline[0].LastContact, h.t0);  // the accepted heartbeat at 0
    EXPECT_EQ(offline[1].Kind, errorKind::server);
    EXPECT_EQ(offline[1].LastError, "HTTP 503 : sin detalle");
    // The second failure in a row doubles the wait to 10 s, counted from 15 s.
    EXPECT_EQ(offline[1].NextTry, h.t0 + 25s);
    EXPECT_EQ(offline[1].LastContact, h.t0);  // an error answer is no normal contact
    const status& back = h.u.statuses.back();
    EXPECT_EQ(back.State, stateActive);
    EXPECT_EQ(back.Kind, errorKind::none);
    EXPECT_EQ(back.NextTry, timePoint{});
    EXPECT_EQ(back.LastContact, h.t0 + 25s);
}

// "Retry now" ends the wait at once, but never brings two attempts within five seconds, and
// clicks while no wait runs (before run, during the kept gap) are dropped.
TEST(Retry, ClickEndsTheWaitKeepingFiveSecondsBetweenAttempts) {
    harness h;
    h.store.token = "tok";
    // If this click were remembered, it would cut the first 5 s wait and change the times below.
    h.a->retryNow();  // no wait yet: nothing happens
    h.answers("/heartbeat", {fail(withKind(errorKind::unreachable, "no responde"))});
    // Attempts at 0, 5 and 15 fail (waits 5, 10, 20 s); a click at 16 and another at 17, in
    // the gap: one attempt at 20. The wait of 40 s that follows is ended by a click at 70.
    h.clicks = {16s, 17s, 70s};
    h.stopAfter("/heartbeat", 6);
    h.a->run(h.root.first);
    EXPECT_EQ(h.timesOf("/heartbeat"), (std::vector<double>{0, 5, 15, 20, 60, 70}));
    // The click at 16 ends the 20 s wait; the attempt at 15 is only 1 s old, so a 4 s wait
    // follows. The click at 17 falls into that wait and does not shorten it. The 40 s wait runs in
    // full from 20 to 60, and the click at 70 cuts the 60 s wait after it.
    EXPECT_EQ(h.sleeps, (std::vector<duration>{5s, 10s, 20s, 4s, 40s, 60s}));
    // The click at 16 announced the attempt at 20, the one at 70 an attempt at once.
    std::vector<timePoint> nexts;
    for (const auto& s : h.u.statuses) nexts.push_back(s.NextTry);
    // Counts the statuses with exactly this time. A count of 1 shows that the attempt was
    // announced and that a dropped click did not announce it again.
    auto announced = [&](timePoint t) { return std::count(nexts.begin(), nexts.end(), t); };
    EXPECT_EQ(announced(h.t0 + 35s), 1);  // the wait of 20 s after the attempt at 15
    EXPECT_EQ(announced(h.t0 + 20s), 1);  // the click at 16
    EXPECT_EQ(announced(h.t0 + 70s), 1);  // the click at 70
}

TEST(Retry, ClickEndsThePairingAndTheOutdatedWaits) {
    {
        // The wait after a failed start is 15 s. The click at 7 is already more than five seconds
        // after the attempt at 0, so the next one follows at once.
        harness h;
        h.answers("/pair/start", {fail(withKind(errorKind::network, "sin red"))});
        h.clicks = {7s};
        h.stopAfter("/pair/start", 2);
        h.a->run(h.root.first);
        EXPECT_EQ(h.timesOf("/pair/start"), (std::vector<double>{0, 7}));
        EXPECT_EQ(h.u.statuses.back().Kind, errorKind::network);
    }
    {
        // The pause after a 426 is 300 s. The click at 2 ends it, but the next attempt is held
        // until five seconds after the first.
        harness h;
        h.store.token = "tok";
        h.answers("/heartbeat", {reply(426)});
        h.clicks = {2s};
        h.stopAfter("/heartbeat", 2);
        h.a->run(h.root.first);
        EXPECT_EQ(h.timesOf("/heartbeat"), (std::vector<double>{0, 5}));
        EXPECT_EQ(h.u.statuses.back().Kind, errorKind::outdated);
    }
}

// Why pairing is on offer again: the service's rejection or the user's unlink, until the next
// pairing is confirmed; a first pairing has no reason.
TEST(PairReason, RejectedOrUnlinkedUntilThePairingIsConfirmed) {
    // Both rows follow the same path from a linked PC to a new pairing; they differ only in what
    // ends the first link.
    struct row {
        const char* name;
        bool unlink;
        pairReason want;
    };
    for (const row& r : {row{"401", false, pairReason::rejected}, row{"desvincular", true, pairReason::unlinked}}) {
        SCOPED_TRACE(r.name);
        harness h;
        h.store.token = "old";
        if (r.unlink)
            h.answers("/heartbeat", {reply(200, okBody("n", 30)), reply(200, okBody("n2", 5))});
        else
            h.answers("/heartbeat", {reply(200, okBody("n", 30)), reply(401), reply(200, okBody("n2", 5))});
        if (r.unlink)
            h.onSleep = [&](duration d) {
                // Only the wait after the first heartbeat lasts 30 s, while the polls wait 2 s.
                // The length therefore picks the moment when the token is in use.
                if (d == 30s) h.a->unlink();
            };
        h.answers("/pair/start", {reply(200, startBody("NEW", 2, 60))});
        h.answers("/pair/poll", {reply(202), reply(200, R"({"token":"new-tok","device_id":"d2"})")});
        // The rejected row needs one heartbeat more, because the 401 takes one of them.
        h.stopAfter("/heartbeat", r.unlink ? 2 : 3);
        h.a->run(h.root.first);
        // Only statuses with a code on offer count; the one sent on confirmation has its code
        // emptied. One entry is expected, since the pending poll does not send the status again.
        std::vector<pairReason> whilePairing;
        for (const auto& s : h.u.statuses)
            if (s.State == statePairing && !s.PairCode.empty()) whilePairing.push_back(s.Reason);
        EXPECT_EQ(whilePairing, (std::vector<pairReason>{r.want}));
        EXPECT_EQ(h.u.statuses.back().Reason, pairReason::none);
        EXPECT_EQ(h.u.statuses.back().State, stateActive);
    }
    // A PC with no stored token. It has nothing to be rejected or unlinked, so each of its
    // statuses must be without a reason.
    harness first;
    first.answers("/pair/start", {reply(200, startBody("C", 2, 60))});
    first.answers("/pair/poll", {reply(202)});
    first.stopAfter("/pair/start", 1);
    first.a->run(first.root.first);
    for (const auto& s : first.u.statuses) EXPECT_EQ(s.Reason, pairReason::none);
    EXPECT_EQ(pairReasonName(pairReason::none), "");
    EXPECT_EQ(pairReasonName(pairReason::rejected), "rejected");
    EXPECT_EQ(pairReasonName(pairReason::unlinked), "unlinked");
}

// A token that cannot be decrypted is treated as no token: the first status is already unlinked,
// and a new pairing is the way out.
TEST(Session, UnreadableTokenLeadsStraightToPairingWithoutLog) {
    harness h;
    h.store.failLoad = true;
    h.answers("/pair/start", {reply(200, startBody("C", 2, 60))});
    h.answers("/pair/poll", {reply(202)});
    h.stopAfter("/pair/start", 1);
    h.a->run(h.root.first);
    ASSERT_FALSE(h.u.statuses.empty());
    EXPECT_FALSE(h.u.statuses[0].Linked);
    EXPECT_TRUE(h.logs.empty());
}

// The request is kept until run starts. Two calls leave one pending request, so there is one
// deletion and one log line.
TEST(Unlink, BeforeRunIsTakenByTheFirstSessionOnce) {
    harness h;
    h.store.token = "tok";
    h.a->unlink();
    h.a->unlink();
    h.answers("/pair/start", {reply(200, startBody("C", 2, 60))});
    h.answers("/pair/poll", {reply(202)});
    h.stopAfter("/pair/start", 1);
    h.a->run(h.root.first);
    EXPECT_EQ(h.store.clears, 1);
    EXPECT_TRUE(h.requestsTo("/heartbeat").empty());  // the token was never used
    EXPECT_EQ(h.logs, (std::vector<std::string>{"PC desvinculada por el usuario"}));
}

TEST(Unlink, DuringPairingAbandonsTheCode) {
    harness h;
    h.answers("/pair/start", {reply(200, startBody("FIRST", 2, 60)), reply(200, startBody("SECOND", 2, 60))});
    h.answers("/pair/poll", {reply(202)});
    // Counts waits rather than polls: the unlink comes in the second wait, after 4 s, long before
    // the code's 60 s are over.
    int polls = 0;
    h.onSleep = [&](duration) {
        if (++polls == 2) h.a->unlink();
    };
    h.stopAfter("/pair/start", 2);
    h.a->run(h.root.first);
    ASSERT_EQ(h.u.codes.size(), 2u);
    EXPECT_EQ(h.u.codes[1].first, "SECOND");
    // The deletion is done even though no token was stored.
    EXPECT_EQ(h.store.clears, 1);
}

TEST(Unlink, DuringHeartbeatsClearsTheToken) {
    harness h;
    h.store.token = "tok";
    h.answers("/heartbeat", {reply(200, okBody("n", 30))});
    h.answers("/pair/start", {reply(200, startBody("C", 2, 60))});
    h.answers("/pair/poll", {reply(202)});
    h.onSleep = [&](duration d) {
        if (d == 30s) h.a->unlink();
        // A generous bound in driven time: an unlink that never ends the heartbeats fails the
        // test at once instead of looping for ever.
        if (h.sleeps.size() >= 1000) h.root.second();
    };
    // The two limits stack. The start request is the expected end, and the heartbeat count only
    // stops a run that never gets there.
    h.stopAfter("/pair/start", 1);
    h.stopAfter("/heartbeat", 1000);
    h.a->run(h.root.first);
    EXPECT_EQ(h.requestsTo("/pair/start").size(), 1u);
    EXPECT_EQ(h.store.clears, 1);
    EXPECT_EQ(h.store.token, "");
    const status& s = h.u.statuses.back();
    EXPECT_EQ(s.State, statePairing);
    EXPECT_FALSE(s.Linked);
}

// The agent loads the token when it runs, so setting it after the harness has built the agent is
// early enough. The tests then begin with heartbeats instead of a pairing.
struct reportFixture : ::testing::Test {
    harness h;
    void SetUp() override { h.store.token = "tok"; }
};

TEST_F(reportFixture, PendingIsASetAndTheGapHoldsReports) {
    // Checks requested by three answers in a row while the gap holds the report back.
    access::lastSent(*h.a) = h.m0 - 5s;
    // The last report is set at -5 s, so the next may go at 16 s. The answer at 16 s adds "system"
    // just before that report is made, and so both names go out together.
    h.answers("/heartbeat",
              {reply(200, okBody("a", 8, R"(["processes"])")), reply(200, okBody("b", 8, R"(["processes"])")),
               reply(200, okBody("c", 8, R"(["processes","system"])")), reply(200, okBody("d", 8))});
    h.answers("/report", {reply(204)});
    h.stopAfter("/heartbeat", 5);
    h.a->run(h.root.first);
    // Heartbeats at 0, 8, 16, 24: the first at or after 21 s past the last report sends.
    EXPECT_EQ(h.timesOf("/report"), (std::vector<double>{16}));
    // "processes" was asked for three times but is held once, so the checks run once with two
    // names.
    ASSERT_EQ(h.plat.runs.size(), 1u);
    EXPECT_EQ(h.plat.runs[0], (std::vector<std::string>{"processes", "system"}));
    EXPECT_TRUE(access::pending(*h.a).empty());
    auto body = nlohmann::json::parse(h.requestsTo("/report")[0].body);
    EXPECT_EQ(h.requestsTo("/report")[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(body["game_running"], false);
}

TEST_F(reportFixture, EmptyReportIsNotSentButCounts) {
    // A salt without any hashes does not count as content, so this report is empty although a
    // field is set.
    h.plat.checks = [](const std::vector<std::string>&) {
        report r;
        r.ProcessSalt = "00112233445566778899aabbccddeeff";
        return r;
    };
    h.answers("/heartbeat", {reply(200, okBody("a", 5, R"(["processes"])")), reply(200, okBody("b", 5))});
    h.stopAfter("/heartbeat", 2);
    h.a->run(h.root.first);
    EXPECT_TRUE(h.requestsTo("/report").empty());
    EXPECT_TRUE(access::pending(*h.a).empty());
    // The empty run starts the gap as a sent report would. Otherwise checks that find nothing
    // could run again at every heartbeat that asks for them.
    EXPECT_EQ(access::lastSent(*h.a), h.m0);
}

TEST_F(reportFixture, TooSoonKeepsPendingAndRestartsTheGap) {
    h.plat.g = {77, true};
    // Only the first answer asks for the check. The report at 30 s therefore shows that the name
    // stayed pending after the 429.
    h.answers("/heartbeat", {reply(200, okBody("a", 10, R"(["modules"])")), reply(200, okBody("b", 10))});
    h.answers("/report", {reply(429), reply(204)});
    h.stopAfter("/heartbeat", 5);
    h.a->run(h.root.first);
    // 429 at 0, then held until 21 s later: heartbeats at 10 and 20 are too early, 30 sends.
    EXPECT_EQ(h.timesOf("/report"), (std::vector<double>{0, 30}));
    EXPECT_EQ(h.plat.runs.size(), 2u);  // every attempt runs the checks afresh
    // A 429 is a normal answer to a report sent too early and is not logged.
    EXPECT_TRUE(h.logs.empty());
    EXPECT_EQ(nlohmann::json::parse(h.requestsTo("/report")[1].body)["game_running"], true);
}

// Unlike a 429, this failure does not start the gap: the second report goes out at 5 s, well
// before 21 s have passed.
TEST_F(reportFixture, OtherFailureIsLoggedAndRetriedAtTheNextOkHeartbeat) {
    h.answers("/heartbeat", {reply(200, okBody("a", 5, R"(["drivers"])")), reply(200, okBody("b", 5))});
    h.answers("/report", {reply(400, R"({"code":"bad","error":"x"})"), reply(204)});
    h.stopAfter("/heartbeat", 3);
    h.a->run(h.root.first);
    EXPECT_EQ(h.timesOf("/report"), (std::vector<double>{0, 5}));
    EXPECT_EQ(h.logs, (std::vector<std::string>{"reporte: HTTP 400 bad: x"}));
    EXPECT_TRUE(access::pending(*h.a).empty());
}

// A service that asks for thousands of names this version does not know (the empty one and
// k0 to k6502, some twice): the known checks run and are kept by name, the others only counted,
// once each; none of them reaches the platform, the body or the copy.
TEST_F(reportFixture, UnknownCheckNamesAreCountedNotKept) {
    // The list opens with a known name and the empty one, then come 6503 names from k0 to k6502.
    // The tail adds "system" and repeats others. Distinct unknown names: 6503 + 1 = 6504.
    std::string names = R"(["drivers","")";
    for (int i = 0; i <= 6502; ++i) names += ",\"k" + std::to_string(i) + "\"";
    names += R"(,"system","k0","","k6502","drivers"])";
    // This harness hides the fixture's. It was built later, so the log sink is its own.
    harness h;
    h.store.token = "tok";
    // One system fact is enough for the report not to be empty, so it is sent and a copy is saved.
    h.plat.checks = [](const std::vector<std::string>&) {
        report rep;
        rep.System = systemInfo{.HVCI = true};
        return rep;
    };
    h.elapsed = 3s;
    h.answers("/heartbeat", {reply(200, okBody("a", 5, names))});
    h.answers("/report", {reply(204)});
    h.stopAfter("/report", 1);
    h.a->run(h.root.first);
    ASSERT_EQ(h.plat.runs.size(), 1u);
    EXPECT_EQ(h.plat.runs[0], (std::vector<std::string>{"drivers", "system"}));
    ASSERT_EQ(h.reports.saved.size(), 1u);
    EXPECT_EQ(h.reports.saved[0].Checks, (std::vector<std::string>{"drivers", "system"}));
    EXPECT_EQ(h.reports.saved[0].OtherChecks, 6504);
    // The facts must not grow with the number of unknown names; listing 6504 of them would far
    // exceed this size.
    EXPECT_LT(reportFactsJSON(h.reports.saved[0]).size(), 200u);
    EXPECT_EQ(h.requestsTo("/report")[0].body.find("k0"), std::string::npos);
    const reportSummary& sum = h.a->snapshot().LastReport;
    EXPECT_EQ(sum.Checks, (std::vector<std::string>{"drivers", "system"}));
    EXPECT_EQ(sum.OtherChecks, 6504);
}

// The copy kept of a report is the very body that went out, and only of an accepted one.
TEST_F(reportFixture, TheCopyIsTheBodySentAndOnlyOfAnAcceptedReport) {
    struct row {
        const char* name;
        result<httpResponse> answer;
        bool kept;
    };
    const row rows[] = {
        {"204", reply(204), true},
        {"200 con cuerpo", reply(200, R"({"status":"ok"})"), true},
        {"demasiado pronto", reply(429), false},
        {"rechazado", reply(400, R"({"code":"bad","error":"x"})"), false},
        {"error del servidor", reply(503), false},
        {"sin conexión", fail("no se pudo conectar"), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new harness for each row, so copies and summaries of an earlier row cannot pass for
        // those of this one.
        harness h;
        h.store.token = "tok";
        h.plat.checks = [](const std::vector<std::string>&) {
            report rep;
            rep.ProcessSalt = "00112233445566778899aabbccddeeff";
            rep.ProcessHashes = {std::string(64, 'a'), std::string(64, 'b')};
            // Characters that a JSON writer may escape in different ways. The comparison with the
            // sent body then fails if the copy was written anew instead of kept as sent.
            rep.Drivers = {{"a<b>&.sys", "C:\\x\\a<b>&.sys", true, "", ""}};
            // TPM2 is false and SecureBoot is left unset, so the summary has to keep "off" apart
            // from "not known".
            rep.System = systemInfo{.HVCI = true, .TPM2 = false};
            return rep;
        };
        // Moves the start away from t0, so the report's time of t0 + 3 s cannot be confused with a
        // default or with the start.
        h.elapsed = 3s;
        h.answers("/heartbeat", {reply(200, okBody("a", 5, R"(["system","processes","drivers"])"))});
        h.answers("/report", {r.answer});
        h.stopAfter("/report", 1);
        h.a->run(h.root.first);
        const auto sent = h.requestsTo("/report");
        ASSERT_EQ(sent.size(), 1u);
        if (!r.kept) {
            EXPECT_TRUE(h.reports.saved.empty());
            // A zero time is the sign that no report is known.
            EXPECT_EQ(h.a->snapshot().LastReport.At, timePoint{});
            continue;
        }
        ASSERT_EQ(h.reports.saved.size(), 1u);
        const sentReport& kept = h.reports.saved[0];
        EXPECT_EQ(kept.Body, sent[0].body);
        EXPECT_EQ(kept.At, h.t0 + 3s);
        // The names come out sorted, although the answer asked for "system" first.
        EXPECT_EQ(kept.Checks, (std::vector<std::string>{"drivers", "processes", "system"}));
        EXPECT_EQ(kept.Body.find("tok"), std::string::npos);
        const reportSummary& sum = h.a->snapshot().LastReport;
        EXPECT_EQ(sum.At, h.t0 + 3s);
        EXPECT_TRUE(sum.CopyKept);
        EXPECT_EQ(sum.ProcessHashes, 2);
        EXPECT_EQ(sum.Drivers, 1);
        // No modules were asked for, so their count is unknown, -1, rather than 0.
        EXPECT_EQ(sum.Modules, -1);
        EXPECT_EQ(sum.System.HVCI, true);
        EXPECT_EQ(sum.System.TPM2, false);
        EXPECT_EQ(sum.System.SecureBoot, std::nullopt);
        // The page learns it with the status that follows.
        EXPECT_EQ(h.u.statuses.back().LastReport.At, h.t0 + 3s);
    }
}

// An empty run sends nothing and keeps nothing.
TEST_F(reportFixture, AnEmptyRunKeepsNoCopy) {
    h.plat.checks = [](const std::vector<std::string>&) { return report{}; };
    h.answers("/heartbeat", {reply(200, okBody("a", 5, R"(["processes"])")), reply(200, okBody("b", 5))});
    h.stopAfter("/heartbeat", 2);
    h.a->run(h.root.first);
    EXPECT_TRUE(h.reports.saved.empty());
    EXPECT_EQ(h.a->snapshot().LastReport.At, timePoint{});
}

// A copy that cannot be written is logged; the report still counts as sent and the view
// learns it, without a copy to open.
TEST_F(reportFixture, ACopyThatCannotBeWrittenIsLoggedAndLosesNothingElse) {
    h.reports.saveErr = error::make("no se pudo guardar el informe: disco lleno");
    h.answers("/heartbeat", {reply(200, okBody("a", 5, R"(["processes"])")), reply(200, okBody("b", 30))});
    h.answers("/report", {reply(204)});
    // The third heartbeat comes at 35 s, outside the 21 s gap. A check still pending would be sent
    // there, so one single report shows that the failed copy did not bring it back.
    h.stopAfter("/heartbeat", 3);
    h.a->run(h.root.first);
    EXPECT_EQ(h.requestsTo("/report").size(), 1u);
    EXPECT_TRUE(access::pending(*h.a).empty());
    EXPECT_EQ(h.logs, (std::vector<std::string>{"copia del informe: no se pudo guardar el informe: disco lleno"}));
    const reportSummary& sum = h.a->snapshot().LastReport;
    EXPECT_EQ(sum.At, h.t0);
    // The time of the report is set while this is false: the view can show that it was sent but
    // has no file to open.
    EXPECT_FALSE(sum.CopyKept);
    EXPECT_EQ(sum.ProcessHashes, 1);
    EXPECT_EQ(h.a->snapshot().State, stateActive);
}

// At start the last copy is read back once: none, a copy, or one that cannot be read (logged,
// taken as none).
TEST(ReportCopy, TheLastCopyIsReadBackAtStart) {
    struct row {
        const char* name;
        result<std::optional<sentReport>> loaded;
        bool summary;
        std::vector<std::string> logs;
    };
    // The odd 123 ms would be lost if the time passed through whole seconds.
    const timePoint at = timePoint{} + std::chrono::milliseconds(1766000000123);
    const sentReport copy{at, {"devices"}, R"({"game_running":false,"input_devices":[{"vid":"046d","pid":"c077"}]})"};
    const row rows[] = {
        {"ninguna", std::optional<sentReport>(), false, {}},
        {"una copia", std::optional<sentReport>(copy), true, {}},
        {"dañada",
         fail("el informe guardado no coincide con sus datos"),
         false,
         {"copia del informe: el informe guardado no coincide con sus datos"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        harness h;
        h.reports.loaded = r.loaded;
        // No pairing succeeds, so no new report can replace the copy that was loaded.
        h.answers("/pair/start", {fail("sin red")});
        h.stopAfter("/pair/start", 2);
        h.a->run(h.root.first);
        EXPECT_EQ(h.reports.loads, 1);
        ASSERT_FALSE(h.u.statuses.empty());
        const reportSummary& first = h.u.statuses.front().LastReport;
        const reportSummary& last = h.a->snapshot().LastReport;
        // The failed starts add their own lines, so only those about the copy are compared.
        std::vector<std::string> logs;
        for (const auto& l : h.logs)
            if (l.starts_with("copia del informe")) logs.push_back(l);
        EXPECT_EQ(logs, r.logs);
        if (!r.summary) {
            EXPECT_EQ(last.At, timePoint{});
            continue;
        }
        // Known before the first exchange, and kept through the failures that follow.
        EXPECT_EQ(first.At, at);
        EXPECT_EQ(last.At, at);
        EXPECT_TRUE(last.CopyKept);
        EXPECT_EQ(last.InputDevices, 1);
        EXPECT_EQ(last.Checks, (std::vector<std::string>{"devices"}));
    }
}

// The counts and facts the view shows, read from bodies as the client sends them.
TEST(ReportCopy, SummaryOfABody) {
    struct row {
        const char* name;
        std::vector<std::string> checks;
        std::string body;
        // The expected counts, where -1 means not known and 0 means that the check ran and found
        // nothing.
        std::int64_t processes, modules, drivers, devices, findings;
        systemInfo sys;
    };
    const std::string mod = R"({"name":"a.dll","path":"C:\\a.dll","signed":true,"signer":"","sha256":""})";
    const std::string handle = R"({"process":"x.exe","path":"","pid":4,"access":16,"signed":false,"signer":""})";
    const std::string overlay =
        R"({"process":"o.exe","path":"","pid":5,"ex_style":32,"cover_pct":40,"signed":false,"signer":""})";
    // In "hallazgos" the findings add up two handles, one overlay and the two modules whose "ok"
    // is false, which makes 5; the module that matched is not counted. Text that is not JSON, or
    // values of the wrong type, give -1 for the counts instead of an error, even for checks that
    // were asked for.
    const row rows[] = {
        {"nada pedido", {}, R"({"game_running":false})", -1, -1, -1, -1, -1, {}},
        // A check that ran and found nothing leaves its key out: a count of 0, not unknown.
        {"pedidos sin resultados",
         {"processes", "modules", "drivers", "devices", "handles", "overlays", "integrity"},
         R"({"game_running":true})",
         0,
         0,
         0,
         0,
         0,
         {}},
        {"listas",
         {"processes", "modules", "drivers"},
         R"({"game_running":true,"process_salt":"00","process_hashes":["a","b","c"],"modules":[)" + mod + "," + mod +
             R"(],"drivers":[)" + mod + "]}",
         3,
         2,
         1,
         -1,
         -1,
         {}},
        {"hallazgos",
         {"handles", "overlays", "integrity"},
         R"({"game_running":true,"integrity":[{"module":"a.dll","ok":true,"mismatched_blocks":0,"total_blocks":9},)"
         R"({"module":"b.dll","ok":false,"mismatched_blocks":2,"total_blocks":9},)"
         R"({"module":"c.dll","ok":false,"mismatched_blocks":0,"total_blocks":0,"reason":"no se pudo leer el archivo"}],)"
         R"("handles":[)" +
             handle + "," + handle + R"(],"overlays":[)" + overlay + "]}",
         -1,
         -1,
         -1,
         -1,
         5,
         {}},
        // Handles that could not be read make the findings unknown, not a smaller number.
        {"handles sin leer",
         {"handles", "overlays"},
         R"({"game_running":true,"overlays":[)" + overlay + R"(],"unavailable":["handles"]})",
         -1,
         -1,
         -1,
         -1,
         -1,
         {}},
        {"solo overlays", {"overlays"}, R"({"game_running":true})", -1, -1, -1, -1, 0, {}},
        {"sistema",
         {"system"},
         R"({"game_running":false,"system":{"test_signing":false,"hvci":true,"secure_boot":true,)"
         R"("kernel_debugger":false,"tpm2":false,"kernel_dma_protection":true,"vulnerable_driver_blocklist":true}})",
         -1,
         -1,
         -1,
         -1,
         -1,
         {false, true, true, false, std::nullopt, false, true, true}},
        {"sistema sin datos", {"system"}, R"({"game_running":false,"system":{}})", -1, -1, -1, -1, -1, {}},
        {"cuerpo ilegible", {"processes", "system"}, "no es json", -1, -1, -1, -1, -1, {}},
        {"tipos equivocados",
         {"processes", "integrity"},
         R"({"process_hashes":"a","integrity":[{"ok":"no"}]})",
         -1,
         -1,
         -1,
         -1,
         -1,
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const timePoint at = timePoint{} + std::chrono::seconds(1766000000);
        const reportSummary s = summarizeReport({at, r.checks, r.body}, true);
        EXPECT_EQ(s.At, at);
        EXPECT_EQ(s.Checks, r.checks);
        EXPECT_EQ(s.ProcessHashes, r.processes);
        EXPECT_EQ(s.Modules, r.modules);
        EXPECT_EQ(s.Drivers, r.drivers);
        EXPECT_EQ(s.InputDevices, r.devices);
        EXPECT_EQ(s.Findings, r.findings);
        // Compared as JSON text, which covers all the facts it writes at once, including those
        // left out because they are unset.
        EXPECT_EQ(toJSON(s.System), toJSON(r.sys));
    }
}

// The facts kept beside a body read back only with that very body.
TEST(ReportCopy, FactsBelongToTheirBody) {
    const sentReport r{timePoint{} + std::chrono::milliseconds(1766000000123),
                       {"modules", "system"},
                       R"({"game_running":true,"system":{}})",
                       12};
    const std::string facts = reportFactsJSON(r);
    // Searching from position 0 backwards tests for a prefix. The hash that follows is not fixed
    // here; it is covered by reading the facts back.
    EXPECT_EQ(facts.rfind(R"({"sent":1766000000123,"checks":["modules","system"],"others":12,"sha256":")", 0), 0u)
        << facts;
    // The facts do not contain the body. It is passed in beside them, checked against their hash
    // and then returned as part of the result.
    auto back = readReportFacts(facts, r.Body);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->At, r.At);
    EXPECT_EQ(back->Checks, r.Checks);
    EXPECT_EQ(back->OtherChecks, 12);
    EXPECT_EQ(back->Body, r.Body);
    struct row {
        const char* name;
        std::string facts;
        std::string body;
        const char* message;
    };
    // The first row has valid facts but another body, so only the hash can reject it. The second
    // loses its last three characters and is no longer complete JSON. The others are readable but
    // break a rule on their fields.
    const row bad[] = {
        {"otro cuerpo", facts, R"({"game_running":false,"system":{}})",
         "el informe guardado no coincide con sus datos"},
        {"cortado", facts.substr(0, facts.size() - 3), r.Body, "datos del informe guardado: "},
        {"sin fecha", R"({"checks":[],"sha256":""})", "", "datos del informe guardado: sin fecha de envío"},
        {"no es objeto", "[1]", r.Body, "datos del informe guardado: no es un objeto"},
        {"tipo equivocado", R"({"sent":"ayer"})", r.Body, "datos del informe guardado: "},
        {"cuenta negativa", R"({"sent":1,"others":-1,"sha256":""})", "",
         "datos del informe guardado: cuenta de revisiones negativa"},
    };
    for (const row& b : bad) {
        SCOPED_TRACE(b.name);
        auto got = readReportFacts(b.facts, b.body);
        ASSERT_FALSE(got);
        // Only the beginning is compared, because in some rows the parser's own text follows it.
        EXPECT_EQ(got.error().message().rfind(b.message, 0), 0u) << got.error().message();
    }
}

// The system's clock set back or forward changes neither a code's lifetime nor the gap
// between reports; LastBeat shows the wall-clock time as it is.
TEST(Clocks, WallClockJumpsChangeNeitherTheDeadlineNorTheGap) {
    // An hour and a year in both directions: a deadline on the wall clock would end at once or
    // hardly ever.
    for (duration jump : {duration(-1h), duration(1h), duration(-24h * 365), duration(24h * 365)}) {
        SCOPED_TRACE(jump.count());
        {
            harness h;
            h.answers("/pair/start", {reply(200, startBody("C", 2, 60))});
            h.answers("/pair/poll", {reply(202)});
            h.stopAfter("/pair/start", 2);
            h.onSleep = [&](duration) {
                // The jump is made once, in the first wait, when the code has been given out and
                // its deadline is already running.
                if (h.wallJump == duration{}) h.wallJump = jump;
            };
            EXPECT_FALSE(access::pair(*h.a, h.root.first));
            // 60 s at one poll every 2 s, the same number as without a jump.
            EXPECT_EQ(h.timesOf("/pair/poll").size(), 30u);
            EXPECT_EQ(h.timesOf("/pair/start"), (std::vector<double>{0, 60}));
        }
        {
            harness h;
            h.store.token = "tok";
            // One answer that repeats, so each heartbeat asks for the check again and only the gap
            // limits the reports.
            h.answers("/heartbeat", {reply(200, okBody("a", 8, R"(["processes"])"))});
            h.answers("/report", {reply(204)});
            h.stopAfter("/heartbeat", 5);
            h.onSleep = [&](duration) {
                if (h.wallJump == duration{}) h.wallJump = jump;
            };
            h.a->run(h.root.first);
            // Reported at 0; the heartbeats at 8 and 16 come inside the 21 s gap, 24 sends.
            EXPECT_EQ(h.timesOf("/report"), (std::vector<double>{0, 24}));
            // The fifth heartbeat comes after four waits of 8 s. The jump is part of the expected
            // time, since LastBeat is meant to follow the wall clock.
            EXPECT_EQ(h.u.statuses.back().LastBeat, h.t0 + 32s + jump);
        }
    }
}

// A token the service rejected stays void when its file cannot be deleted: the next session
// pairs instead of loading it, retries the deletion, and the token is never sent again.
TEST(VoidToken, RejectedTokenThatCannotBeDeletedIsNeverSentAgain) {
    struct tc {
        const char* name;
        bool saveFails;
    };
    for (const tc& c : {tc{"the new pairing is saved", false}, tc{"saving fails as well", true}}) {
        SCOPED_TRACE(c.name);
        harness h;
        h.store.token = "old";
        // The deletion fails throughout, so "old" stays in the store and a session that simply
        // loaded the store would use it again.
        h.store.clearErr = error::make("no se pudo borrar el token guardado: acceso denegado (error 5)");
        if (c.saveFails) h.store.saveErr = error::make("no se pudo reemplazar el token guardado: acceso denegado");
        h.answers("/heartbeat", {reply(200, okBody("n", 5)), reply(401), reply(200, okBody("n2", 5))});
        h.answers("/pair/start", {reply(200, startBody("NEW", 2, 60))});
        h.answers("/pair/poll", {reply(200, R"({"token":"new-tok","device_id":"d2"})")});
        // When saving fails no heartbeat follows the 401, so that row has to be stopped by its
        // third pairing.
        h.stopAfter(c.saveFails ? "/pair/start" : "/heartbeat", 3);
        h.a->run(h.root.first);
        auto hb = h.requestsTo("/heartbeat");
        ASSERT_GE(hb.size(), 2u);
        // The first two heartbeats carry the old token, the second being the one rejected. From
        // index 2 on only the new token may appear.
        for (size_t i = 2; i < hb.size(); ++i) EXPECT_EQ(hb[i].header("Authorization"), "Bearer new-tok");
        // A save replaces the token that could not be deleted; when saving fails too, the old one
        // is still stored but stays unused.
        EXPECT_EQ(h.store.token, c.saveFails ? "old" : "new-tok");
        if (c.saveFails) {
            // Pairing after pairing, each failed save followed by the 15 s wait; the deletion
            // is tried again before each of them.
            EXPECT_EQ(hb.size(), 2u);
            // The first pairing starts at 5 s, its poll confirms at 7 s, the save fails, and 15 s
            // later it is 22 s. The same 17 s lead to 39 s.
            EXPECT_EQ(h.timesOf("/pair/start"), (std::vector<double>{5, 22, 39}));
            // One attempt at the rejection and one before each of the three pairings.
            EXPECT_EQ(h.store.clears, 4);
        } else {
            EXPECT_EQ(hb.size(), 3u);
            // One attempt at the rejection and one before the pairing. The saved token then ends
            // the matter, so there is no third.
            EXPECT_EQ(h.store.clears, 2);
        }
        EXPECT_EQ(h.logs[0], "el backend desconoce este dispositivo: se vuelve a vincular");
        EXPECT_EQ(h.logs[1], "vincular de nuevo: no se pudo borrar el token guardado: acceso denegado (error 5)");
    }
}

// The player's unlink voids the token even when its file cannot be deleted.
TEST(VoidToken, UnlinkWithAFailingDeletionStopsTheToken) {
    for (bool beforeRun : {true, false}) {
        SCOPED_TRACE(beforeRun ? "before the first session" : "during heartbeats");
        harness h;
        h.store.token = "tok";
        h.store.clearErr = error::make("no se pudo borrar el token guardado: acceso denegado (error 5)");
        h.answers("/heartbeat", {reply(200, okBody("n", 30))});
        h.answers("/pair/start", {reply(200, startBody("C", 2, 60))});
        h.answers("/pair/poll", {reply(202)});
        if (beforeRun)
            h.a->unlink();
        else
            h.onSleep = [&](duration d) {
                if (d == 30s) h.a->unlink();
            };
        h.stopAfter("/pair/start", 1);
        h.a->run(h.root.first);
        // Before the first session the token is not used at all; otherwise the one heartbeat
        // before the unlink is the last to carry it.
        EXPECT_EQ(h.requestsTo("/heartbeat").size(), beforeRun ? 0u : 1u);
        EXPECT_EQ(h.requestsTo("/pair/start").size(), 1u);
        EXPECT_FALSE(h.u.statuses.back().Linked);
        EXPECT_EQ(h.u.statuses.back().State, statePairing);
        // The unlink is logged first and the failed deletion second, so the player's request is on
        // record even when the file stays.
        EXPECT_EQ(h.logs[0], "PC desvinculada por el usuario");
        EXPECT_EQ(h.logs[1], "desvincular: no se pudo borrar el token guardado: acceso denegado (error 5)");
    }
}

TEST(Status, DisplayTexts) {
    status s;
    EXPECT_EQ(s.String(), "Iniciando…");
    s.State = statePairing;
    s.PairCode = "";
    // An empty code leaves the sentence with its trailing space.
    EXPECT_EQ(s.String(), "Esperando vinculación: ");
    s.State = stateActive;
    s.GameRunning = true;
    EXPECT_EQ(s.String(), "Activo · CS2 abierto");
    // A value outside the named states falls back to the starting text instead of giving an empty
    // one.
    s.State = static_cast<agentState>(9);
    EXPECT_EQ(s.String(), "Iniciando…");
}

}  // namespace
}  // namespace vt
