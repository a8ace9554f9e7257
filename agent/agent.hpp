#pragma once
// The agent: the client's session logic. Its supervisor loop (`run`) opens one session after
// another; a session loads the device token or pairs, then sends heartbeats and reports.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "agent/sent_report.hpp"
#include "agent/status.hpp"
#include "api/api.hpp"
#include "api/report.hpp"
#include "base/ctx.hpp"
#include "base/error.hpp"

namespace vt {

// What an agent needs from its surroundings besides the service: the cancellable wait and
// the two clocks. The defaults are the real ones; tests drive time through them.
struct agentOptions {
    std::function<bool(const ctx&, duration)> sleep = sleepCtx;
    // Wall-clock time, for what people see (LastBeat).
    std::function<timePoint()> now = [] { return std::chrono::system_clock::now(); };
    // Monotonic time, for every interval and deadline (the report gap, a code's lifetime), so
    // that setting the system clock neither holds reports back nor cuts a code short.
    std::function<monoPoint()> monoNow = [] { return std::chrono::steady_clock::now(); };
    // Keeps a copy of each report the service accepts and gives back the last one at start;
    // none: no copy. Used by the agent's task alone; must outlive the agent.
    reportStore* reports = nullptr;
    // True when this copy updates itself (runningInstalledCopy): the log then says of a 426
    // that the client updates now, not the refusal's "descargala desde…". Empty: never.
    std::function<bool()> selfUpdating;
};

struct agentTestAccess;  // the unit tests' view of the session steps (tests/unit/agent)

class agent {
public:
    // `plat`, `store` and `u` are shared and must outlive the agent; `u` may be null.
    // `transport` is the HTTP transport the API client uses (shared with nothing else).
    agent(const std::string& webBase, const std::string& version, platform& plat, tokenStore& store, ui* u,
          std::shared_ptr<httpTransport> transport, agentOptions opts = {});

    // The supervisor loop; returns only when `c` is cancelled. Runs on one task for life.
    void run(const ctx& c);
    // The user's request to unlink this PC; any task, returns at once.
    void unlink();
    // A copy of the status; any task.
    [[nodiscard]] status snapshot() const;
    // The user's "retry now": ends the wait before the next attempt after a failure, but
    // never brings an attempt closer than minRetryGap to the one before. Clicks outside such
    // a wait (while an attempt runs, or while the gap is being kept) are dropped. Any task,
    // returns at once.
    void retryNow();

    static constexpr duration minRetryGap = std::chrono::seconds(5);

private:
    friend struct agentTestAccess;

    struct session {
        ctx sess;
        std::function<void()> cancel;
        bool unlink = false;
    };
    session newSession(const ctx& parent);
    void set(const std::function<void(status&)>& f);

    // The steps of a session; all of them run on the agent's task.
    void runSession(const ctx& sess);
    // One device pairing; on success the token is saved.
    [[nodiscard]] result<std::string> pair(const ctx& sess);
    // Heartbeats until the token is rejected (errUnauthorized) or `sess` is cancelled.
    [[nodiscard]] error heartbeatLoop(const ctx& sess, const std::string& token);
    void maybeReport(const ctx& c, const std::string& token, std::uint32_t pid, bool gameRunning);
    // Keeps the copy of an accepted report and publishes its summary.
    void keepReport(sentReport sent);
    // Publishes the summary of the copy kept before, if any; once, at the start of `run`.
    void loadLastReport();
    // Marks `token` as never to be used again (rejected by the service, or unlinked) and
    // deletes the stored copy; a failed deletion is logged and retried by the next session.
    void voidToken(const std::string& token);
    // Deletes the stored token; a failure is logged with `what` first.
    void clearStore(const char* what);
    // Publishes the failure `e` (offline, its kind, the next attempt `wait` from now) and
    // waits; retryNow ends the wait early. False when `sess` was cancelled.
    bool failAndWait(const ctx& sess, const error& e, duration wait);
    // Marks the start of an exchange with the service.
    void attempt() { lastTry_ = opts_.monoNow(); }
    // The text of `e` for the log: a refused version of a copy that updates itself says so.
    [[nodiscard]] std::string logText(const error& e) const;
    // Records an answer the service gave normally.
    void contact() { lastContact_ = opts_.now(); }

    static constexpr duration minGap = std::chrono::seconds(21);
    static constexpr std::size_t maxUnknownChecks = 1 << 16;

    apiClient api_;
    std::string webBase_;
    std::string version_;
    platform& plat_;
    tokenStore& store_;
    ui* ui_;
    agentOptions opts_;

    // The agent's task alone uses these.
    std::set<std::string> pending_;  // known checks requested and not yet reported
    // Names requested that this version does not know (knownCheck), by their hash: only
    // their number is reported to the player, and a service may ask for thousands.
    std::set<std::size_t> unknownPending_;
    std::optional<monoPoint> lastSent_;  // the last report (or the last "too soon")
    std::string current_;                // the token of the running session, if any
    std::set<std::string> void_;         // tokens never to be sent again in this process
    std::optional<monoPoint> lastTry_;   // start of the last exchange
    timePoint lastContact_{};            // see status::LastContact

    mutable std::mutex mu_;  // guards st_
    status st_;

    std::mutex sessMu_;  // guards sessCancel_, unlinkReq_ and wake_
    std::function<void()> sessCancel_;
    bool unlinkReq_ = false;
    std::function<void()> wake_;  // ends the wait before the next attempt; empty outside it
};

// An agent talking to the service over the system's HTTP client.
// `reports` may be null (no copy of the reports is kept); `sleep` replaces the default wait;
// `selfUpdating` tells whether this copy updates itself (what a refused version logs).
[[nodiscard]] std::unique_ptr<agent> newAgent(const std::string& webBase, const std::string& version, platform& plat,
                                              tokenStore& store, ui* u, reportStore* reports = nullptr,
                                              std::function<bool(const ctx&, duration)> sleep = nullptr,
                                              std::function<bool()> selfUpdating = {});

// The agent's API base for a website origin: trailing "/" removed, then "/webhooks/ac/client".
[[nodiscard]] std::string trimTrailingSlashes(const std::string& s);

}  // namespace vt
