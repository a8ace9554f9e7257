#include "base/sync_windows.hpp"

#include <memory>

namespace vt {

bool sleepCtxSRW(const ctx& c, duration d) {
    struct waitState {
        srwMutex mu;
        srwCondition cv;
        bool woken = false;  // guarded by mu
    };
    // Shared with the cancellation callback, which may still run when this call has returned.
    auto st = std::make_shared<waitState>();
    const auto until = std::chrono::steady_clock::now() +
                       std::min(d, std::chrono::duration_cast<duration>(std::chrono::hours(50LL * 365 * 24)));
    const ctx::registration reg = c.onCancel([st] {
        {
            std::lock_guard lk(st->mu);
            st->woken = true;
        }
        st->cv.notify_all();
    });
    {
        std::unique_lock lk(st->mu);
        st->cv.wait_until(lk, until, [&] { return st->woken; });
    }
    return !c.cancelled();
}

}  // namespace vt
