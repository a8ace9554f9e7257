#pragma once
// What the agent shares with its surroundings: its published status and the player's words for
// its failures, and the interfaces it is given (the status receiver, the host platform and the
// token store). The agent itself is agent.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sent_report.hpp"
#include "api/report.hpp"
#include "base/ctx.hpp"
#include "base/error.hpp"
#include "lang/lang.hpp"

namespace vt {

enum agentState : int {
    stateStarting = 0,
    statePairing = 1,
    stateActive = 2,
    stateOffline = 3,
};

// Why pairing is on offer again although this PC was linked before; kept until the next
// pairing is confirmed.
enum class pairReason : int {
    none,
    rejected,  // the service no longer knows the device (401)
    unlinked,  // the user unlinked this PC
};
// The page's name of a reason: "", "rejected", "unlinked".
[[nodiscard]] std::string_view pairReasonName(pairReason r) noexcept;

// The player's words for a kind of failure: the title of the window's home view, which is
// also the tray's status line; the short label of its badge and "Conexión" card; and the
// tray tooltip's second line. A status without a kind (none) has the plain offline words. The
// views are of the program's text table: they never dangle.
struct failureWords {
    std::string_view Title;
    std::string_view Label;
    std::string_view Hint;  // "" for none
};
[[nodiscard]] failureWords failureWordsOf(errorKind k, lang l) noexcept;
// In the process's language.
[[nodiscard]] failureWords failureWordsOf(errorKind k) noexcept;

// The agent's published status; a value copied freely.
struct status {
    agentState State = stateStarting;
    std::string PairCode;
    std::string PairURL;
    bool GameRunning = false;
    std::string LastError;
    bool Linked = false;
    timePoint LastBeat{};              // the zero instant (time_point{}) means none
    errorKind Kind = errorKind::none;  // the kind of LastError; none after an accepted heartbeat
    timePoint NextTry{};               // while offline: when the next attempt comes (wall clock); else zero
    timePoint LastContact{};           // the last answer the service gave normally; zero: none yet
    pairReason Reason = pairReason::none;
    reportSummary LastReport;  // the last report the service accepted; At zero: none yet

    // The Spanish display text for the log ("Iniciando…", "Esperando vinculación: CODE",
    // "Activo", …); the player's words are the tray's (trayStatusText).
    [[nodiscard]] std::string String() const;
};

// The status in the player's words and language (the tray's status line, the console's status
// line): "Protegido", "Esperando vinculación: K7Q-4M2", a failure's title. Not for the log,
// which keeps status::String().
[[nodiscard]] std::string statusWords(const status& s);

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

}  // namespace vt
