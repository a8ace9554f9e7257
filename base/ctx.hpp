#pragma once
// Cancellation tokens. A `ctx` is a cheap shared handle; cancelling it (through the cancel
// operation of `withCancel`) ends every wait under it and every token derived from it.
// All operations may be called from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/error.hpp"

namespace vt {

using duration = std::chrono::milliseconds;
using timePoint = std::chrono::system_clock::time_point;  // wall-clock time (shown to people)
using monoPoint = std::chrono::steady_clock::time_point;  // for intervals: never jumps

class ctx {
public:
    // A token that is never cancelled (the root of the tree).
    [[nodiscard]] static ctx background();
    // A child of `parent` and the operation that cancels it. The cancel operation may be
    // called any number of times from any thread; it also detaches the child from its parent.
    [[nodiscard]] static std::pair<ctx, std::function<void()>> withCancel(const ctx& parent);

    [[nodiscard]] bool cancelled() const;
    // errCanceled once cancelled, otherwise the empty error.
    [[nodiscard]] error err() const;
    // Waits until `d` has passed (true) or the token is cancelled (false).
    [[nodiscard]] bool sleepFor(duration d) const;

    // Runs `f` once when the token is cancelled (at once, on this thread, when it already is).
    // Destroying the registration before that removes the callback; the destructor does not
    // wait for a callback that is running on another thread.
    class registration {
    public:
        registration() = default;
        registration(registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
        registration& operator=(registration&& o) noexcept;
        registration(const registration&) = delete;
        registration& operator=(const registration&) = delete;
        ~registration();

    private:
        friend class ctx;
        registration(std::weak_ptr<void> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
        std::weak_ptr<void> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] registration onCancel(std::function<void()> f) const;

    struct state;

private:
    explicit ctx(std::shared_ptr<state> s) : s_(std::move(s)) {}
    std::shared_ptr<state> s_;
};

// Seconds from the service as a duration, capped at about 50 years so that no later
// arithmetic on clocks can overflow (a negative or zero count gives zero).
[[nodiscard]] duration secondsCapped(std::int64_t seconds);

// The agent's default wait: true when `d` passed, false when `c` was cancelled first.
[[nodiscard]] bool sleepCtx(const ctx& c, duration d);

}  // namespace vt
