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
#include <vector>

#include "api/api.hpp"
#include "api/report.hpp"
#include "base/ctx.hpp"
#include "base/error.hpp"

namespace vt {

enum agentState : int {
    stateStarting = 0,
    statePairing = 1,
    stateActive = 2,
    stateOffline = 3,
};

// The agent's published status; a value copied freely.
struct status {
    agentState State = stateStarting;
    std::string PairCode;
    std::string PairURL;
    bool GameRunning = false;
    std::string LastError;
    bool Linked = false;
    timePoint LastBeat{};  // the zero instant (time_point{}) means none

    // The Spanish display text ("Iniciando…", "Esperando vinculación: CODE", "Activo", …).
    [[nodiscard]] std::string String() const;
};

// Receiver of status changes; called from the agent's task, outside the agent's locks.
class ui {
public:
    virtual ~ui() = default;
    virtual void setStatus(const status& s) = 0;
    virtual void showPairCode(const std::string& code, const std::string& link) = 0;
};

struct gameProcess {
    std::uint32_t pid = 0;
    bool running = false;
};

// Host facts and checks. All operations may be called from any task.
class platform {
public:
    virtual ~platform() = default;
    [[nodiscard]] virtual std::optional<bool> dmaProtection() = 0;
    [[nodiscard]] virtual gameProcess game() = 0;
    [[nodiscard]] virtual std::string hwid() = 0;
    // Runs the named checks against the game process (0 when not running); always returns a report.
    [[nodiscard]] virtual report runChecks(const std::vector<std::string>& names, std::uint32_t pid) = 0;
};

// Device token storage.
class tokenStore {
public:
    virtual ~tokenStore() = default;
    [[nodiscard]] virtual error clear() = 0;
    // The stored token; empty with no error when none is stored.
    [[nodiscard]] virtual result<std::string> load() = 0;
    [[nodiscard]] virtual error save(const std::string& token) = 0;
};

class agent {
public:
    // `plat`, `store` and `u` are shared and must outlive the agent; `u` may be null.
    // `transport` is the HTTP transport the API client uses (shared with nothing else).
    agent(const std::string& webBase, const std::string& version, platform& plat, tokenStore& store, ui* u,
          std::shared_ptr<httpTransport> transport);

    // The supervisor loop; returns only when `c` is cancelled. Runs on one task for life.
    void run(const ctx& c);
    // The user's request to unlink this PC; any task, returns at once.
    void unlink();
    // A copy of the status; any task.
    [[nodiscard]] status snapshot() const;

    // Replaceable for tests: the cancellable wait and the clock.
    std::function<bool(const ctx&, duration)> sleep = sleepCtx;
    std::function<timePoint()> now = [] { return std::chrono::system_clock::now(); };

    // Exposed for tests.
    [[nodiscard]] const apiClient& api() const { return api_; }
    [[nodiscard]] const std::string& webBase() const { return webBase_; }

    // One device pairing; on success the token is saved.
    [[nodiscard]] result<std::string> pair(const ctx& sess);
    // Heartbeats until the token is rejected (errUnauthorized) or `sess` is cancelled.
    [[nodiscard]] error heartbeatLoop(const ctx& sess, const std::string& token);
    void maybeReport(const ctx& c, const std::string& token, std::uint32_t pid, bool gameRunning);
    void runSession(const ctx& sess);

    duration minGap = std::chrono::seconds(21);
    std::set<std::string> pending;
    timePoint lastSent{};

private:
    struct session {
        ctx sess;
        std::function<void()> cancel;
        bool unlink = false;
    };
    session newSession(const ctx& parent);
    void set(const std::function<void(status&)>& f);

    apiClient api_;
    std::string webBase_;
    std::string version_;
    platform& plat_;
    tokenStore& store_;
    ui* ui_;

    mutable std::mutex mu_;  // guards st_
    status st_;

    std::mutex sessMu_;  // guards sessCancel_ and unlinkReq_
    std::function<void()> sessCancel_;
    bool unlinkReq_ = false;
};

// An agent talking to the service over the system's HTTP client.
[[nodiscard]] std::unique_ptr<agent> newAgent(const std::string& webBase, const std::string& version, platform& plat,
                                              tokenStore& store, ui* u);

// The agent's API base for a website origin: trailing "/" removed, then "/webhooks/ac/client".
[[nodiscard]] std::string trimTrailingSlashes(const std::string& s);

}  // namespace vt
