#include "base/ctx.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace vt {

struct ctx::state {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    registration parentReg;  // the link to the parent (guarded by mu); empty for the root

    void cancel() {
        std::map<std::uint64_t, std::function<void()>> run;
        registration drop;  // destroyed last, without mu: it takes the parent's lock
        {
            std::lock_guard lk(mu);
            if (cancelled) return;
            cancelled = true;
            run.swap(callbacks);
            drop = std::move(parentReg);
        }
        cv.notify_all();
        for (auto& [id, f] : run) f();
    }

    // Keeps the link to the parent unless this token is cancelled already (the parent's
    // callback may have run on another thread before the link was handed over).
    void adopt(registration reg) {
        {
            std::lock_guard lk(mu);
            if (!cancelled) {
                parentReg = std::move(reg);
                return;
            }
        }
        // `reg` is destroyed here, after mu was released.
    }
};

ctx::registration& ctx::registration::operator=(registration&& o) noexcept {
    if (this != &o) {
        registration old(std::move(*this));
        state_ = std::move(o.state_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

ctx::registration::~registration() {
    if (id_ == 0) return;
    if (auto sp = std::static_pointer_cast<ctx::state>(state_.lock())) {
        // The callback is destroyed after mu is released: what it holds may be the last
        // reference to another token of this one's tree (a child's link to this very token),
        // whose destruction takes mu again.
        decltype(sp->callbacks)::node_type taken;
        {
            std::lock_guard lk(sp->mu);
            taken = sp->callbacks.extract(id_);
        }
    }
}

ctx ctx::background() { return ctx(std::make_shared<state>()); }

std::pair<ctx, std::function<void()>> ctx::withCancel(const ctx& parent) {
    auto child = std::make_shared<state>();
    std::weak_ptr<state> weak = child;
    child->adopt(parent.onCancel([weak] {
        if (auto c = weak.lock()) c->cancel();
    }));
    return {ctx(child), [child] { child->cancel(); }};
}

bool ctx::cancelled() const {
    std::lock_guard lk(s_->mu);
    return s_->cancelled;
}

error ctx::err() const { return cancelled() ? errCanceled : error(); }

duration secondsCapped(std::int64_t seconds) {
    constexpr std::int64_t cap = 50LL * 365 * 24 * 3600;
    return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, cap));
}

bool ctx::sleepFor(duration d) const {
    constexpr duration cap = std::chrono::hours(50LL * 365 * 24);
    if (d > cap) d = cap;
    std::unique_lock lk(s_->mu);
    return !s_->cv.wait_for(lk, d, [this] { return s_->cancelled; });
}

ctx::registration ctx::onCancel(std::function<void()> f) const {
    std::unique_lock lk(s_->mu);
    if (s_->cancelled) {
        lk.unlock();
        f();
        return {};
    }
    auto id = s_->nextId++;
    s_->callbacks.emplace(id, std::move(f));
    return registration(std::weak_ptr<void>(s_), id);
}

bool sleepCtx(const ctx& c, duration d) { return c.sleepFor(d); }

}  // namespace vt
