#pragma once
// One client per Windows logon: the named mutex "Local\VeltranoAC" marks the running
// instance; a second start signals the event "Local\VeltranoACShow" so that the first one
// shows its window, and ends.
#include <functional>

namespace vt {

struct instanceClaim {
    bool first = true;              // this process is the running instance
    std::function<void()> release;  // closes the mutex (first instance); safe to call twice
};

// Claims the instance. A second instance signals the show event, if the first one watches it.
// When the mutex cannot be created for another reason the process runs as the first
// instance without holding the lock.
[[nodiscard]] instanceClaim claimInstance();

// Creates the show event and starts a task that calls `show` each time a second start
// signals it; returns at once. `show` runs on that task and must be safe from any thread.
// Signals that arrive before `show` returns collapse into one call (auto-reset event). The
// task and the event live until the process ends. Call it once per process.
void watchShowRequests(std::function<void()> show);

}  // namespace vt
