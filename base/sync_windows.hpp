#pragma once
// A mutex and a condition variable over the system's slim reader/writer lock and condition
// variable, for the waits a heartbeat goes through. winpthreads' std::mutex and
// std::condition_variable wait and wake through kernel semaphores and events, each a round trip
// to the wineserver under Wine (about three per hand-over between two threads); these wait on
// an address (a futex under Wine) and make none.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/ctx.hpp"

namespace vt {

// BasicLockable: for std::lock_guard and std::unique_lock. Not recursive.
class srwMutex {
public:
    srwMutex() = default;
    srwMutex(const srwMutex&) = delete;
    srwMutex& operator=(const srwMutex&) = delete;
    void lock() noexcept { AcquireSRWLockExclusive(&l_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&l_); }

private:
    friend class srwCondition;
    SRWLOCK l_ = SRWLOCK_INIT;
};

// The waits take the predicate they wait for (a wake may come without it).
class srwCondition {
public:
    srwCondition() = default;
    srwCondition(const srwCondition&) = delete;
    srwCondition& operator=(const srwCondition&) = delete;
    void notify_one() noexcept { WakeConditionVariable(&c_); }
    void notify_all() noexcept { WakeAllConditionVariable(&c_); }

    template <class Pred>
    void wait(std::unique_lock<srwMutex>& lk, Pred pred) {
        while (!pred()) SleepConditionVariableSRW(&c_, &lk.mutex()->l_, INFINITE, 0);
    }
    // pred() at the end: false when `deadline` passed without it.
    template <class Clock, class Dur, class Pred>
    bool wait_until(std::unique_lock<srwMutex>& lk, std::chrono::time_point<Clock, Dur> deadline, Pred pred) {
        while (!pred()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return pred();
            SleepConditionVariableSRW(&c_, &lk.mutex()->l_, static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFE)),
                                      0);
        }
        return true;
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(std::unique_lock<srwMutex>& lk, std::chrono::duration<Rep, Period> d, Pred pred) {
        return wait_until(lk, std::chrono::steady_clock::now() + d, pred);
    }

private:
    CONDITION_VARIABLE c_ = CONDITION_VARIABLE_INIT;
};

// sleepCtx with the wait above: true when `d` has passed, false when `c` was cancelled (at
// once). Any thread.
[[nodiscard]] bool sleepCtxSRW(const ctx& c, duration d);

}  // namespace vt
