#pragma once
// One client per Windows logon: the named mutex "Local\VeltranoAC" marks the running
// instance; a second start signals the event "Local\VeltranoACShow" so that the first one
// shows its window, and ends.
#include <functional>
#include <string>

namespace vt {

struct instanceClaim {
    bool first = true;       // this process is the running instance
    bool signalled = false;  // a second instance that asked the first one to show itself
    // Not first because the name is held by something that may not be our instance: an object
    // of another kind, or one this user may not open. Why, in Spanish, for the log; empty
    // otherwise.
    std::string squatted;
    std::function<void()> release;  // closes the mutex (first instance); safe to call twice
};

// What the claim does besides the named objects; replaceable in tests.
struct instanceSeam {
    // Lets the first instance take the foreground when it shows its window: a second start
    // (launched by the user, so it holds the foreground right) hands that right on before it
    // signals. The real one is AllowSetForegroundWindow(ASFW_ANY).
    std::function<void()> allowForeground;
};
[[nodiscard]] instanceSeam defaultInstanceSeam();

// Claims the instance. A second instance signals the show event, if the first one watches it.
// The name taken by an object of another kind (creation fails with ERROR_INVALID_HANDLE), or by
// one this user may not open (ERROR_ACCESS_DENIED: say, a copy started as administrator),
// counts as another instance too, with `squatted` set. When the mutex cannot be created for any
// other reason the process runs as the first instance without holding the lock.
[[nodiscard]] instanceClaim claimInstance(const instanceSeam& seam = defaultInstanceSeam());

// What a second start that could not reach the first instance tells the user: in a message box
// in desktop mode, on standard error in console mode.
[[nodiscard]] std::string alreadyRunningText(bool console);

// Creates the show event and starts a task that calls `show` each time a second start
// signals it; returns at once. `show` runs on that task and must be safe from any thread.
// Signals that arrive before `show` returns collapse into one call (auto-reset event). The
// task and the event live until the process ends. Call it once per process.
void watchShowRequests(std::function<void()> show);

}  // namespace vt
