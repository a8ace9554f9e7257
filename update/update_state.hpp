#pragma once
// What the updater publishes about itself, and what the interface uses of it: its state, a
// request to check now, and a listener told of every change. Portable; no Win32.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vt {

// What the updater is doing.
enum class updatePhase {
    idle,
    checking,     // reading the manifest and its signature
    downloading,  // a newer version was found and is being downloaded
    waiting,      // downloaded and checked; waits for the game to close
    installing,   // the installer was started and is to close this client
};

// The outcome of the last check.
enum class updateResult {
    none,       // no check ended yet
    upToDate,   // no newer version on offer
    noRelease,  // the web base publishes no manifest (404): nothing to update to
    failed,     // see updateState::Failure
};

struct updateState {
    updatePhase Phase = updatePhase::idle;
    std::string Offered;  // the newer version found by the last check; empty when none
    updateResult Result = updateResult::none;
    std::string Failure;  // the last failure in the player's words (Spanish); empty unless failed
    // False for a copy that the installer did not put in place: it never updates itself.
    bool CanUpdate = false;
    // When the last check ended (wall clock); the zero time_point while none did.
    std::chrono::system_clock::time_point CheckedAt{};
    // The version this run came back as after an update of its own (the package it was
    // installed from was still in the state folder); empty otherwise.
    std::string Updated;
};

// The page's names of a phase and a result: "idle", "checking", "downloading", "waiting",
// "installing"; "", "upToDate", "noRelease", "failed".
[[nodiscard]] constexpr std::string_view phaseName(updatePhase p) noexcept {
    switch (p) {
        case updatePhase::checking: return "checking";
        case updatePhase::downloading: return "downloading";
        case updatePhase::waiting: return "waiting";
        case updatePhase::installing: return "installing";
        case updatePhase::idle: break;
    }
    return "idle";
}
[[nodiscard]] constexpr std::string_view resultName(updateResult r) noexcept {
    switch (r) {
        case updateResult::upToDate: return "upToDate";
        case updateResult::noRelease: return "noRelease";
        case updateResult::failed: return "failed";
        case updateResult::none: break;
    }
    return "";
}

// True while a check or an update runs (any phase but idle).
[[nodiscard]] inline bool updateBusy(const updateState& s) noexcept { return s.Phase != updatePhase::idle; }

// What the interface uses of the updater; any task.
class updateControl {
public:
    virtual ~updateControl() = default;
    [[nodiscard]] virtual updateState state() const = 0;
    // Asks for a check now. `urgent` (the player asked to update): a newer version does not
    // wait for the game to close. Nothing while a check runs. Returns false when it did nothing.
    virtual bool checkNow(bool urgent) = 0;
    // `f` runs, on the updater's tasks and without its lock, after every change of the state.
    // Set once, at composition, before the updater starts.
    virtual void setListener(std::function<void()> f) = 0;
};

}  // namespace vt
