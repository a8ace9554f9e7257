/*
 * Forwards calls to the inner host and tracks, under one mutex, whether the window is down.
 * startFailed marks it down and arms a delayed retry; pageReady clears that state. An armed retry
 * carries the value timer_ had when its start failed, so raising timer_ makes it stale without
 * cancelling the task. The mutex is released before hooks or the inner host run, so a call back
 * into the guard cannot lock it twice.
 */
#include "desktop/window_guard.hpp"

#include <utility>

#include "desktop/tray/tray.hpp"
#include "lang/lang.hpp"

namespace vt {

std::optional<std::chrono::milliseconds> windowRetryPause(int failures) {
    using namespace std::chrono_literals;
    switch (failures) {
        case 1: return 5s;
        case 2: return 30s;
        case 3: return 5min;
        // Zero lands here too, so a count reset by pageReady arms nothing.
        default: return std::nullopt;
    }
}

std::string windowDownQuestion(const status& s) { return tr(textKey::boxWindowDown, {{"status", trayTooltip(s)}}); }

windowGuard::windowGuard(std::shared_ptr<windowHost> inner, windowGuardHooks hooks)
    : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

void windowGuard::close() {
    {
        std::lock_guard lk(mu_);
        closed_ = true;
        ++timer_;
    }
    inner_->close();
}

void windowGuard::push(const std::string& stateJSON) { inner_->push(stateJSON); }

bool windowGuard::inFront() { return up() && inner_->inFront(); }

bool windowGuard::open() { return up() && inner_->open(); }

void windowGuard::showBehind() {
    if (up()) inner_->showBehind();
}

bool windowGuard::up() {
    std::lock_guard lk(mu_);
    return !down_ && !closed_;
}

void windowGuard::show() {
    bool ask = false;
    {
        std::lock_guard lk(mu_);
        if (closed_) return;
        if (down_) {
            if (asking_) return;
            ask = asking_ = true;
        }
    }
    if (!ask) {
        inner_->show();
        return;
    }
    // askRetry blocks, hence the separate task; the weak pointer lets the guard be destroyed
    // before that task starts.
    std::weak_ptr<windowGuard> weak = weak_from_this();
    hooks_.spawn([weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool again = self->hooks_.askRetry && self->hooks_.askRetry();
        {
            std::lock_guard lk(self->mu_);
            self->asking_ = false;
            if (!again || self->closed_) return;
            // The player's start replaces the automatic one that may be waiting.
            ++self->timer_;
        }
        // down_ stays true until pageReady, so another show before then asks again.
        self->inner_->show();
    });
}

bool windowGuard::down() {
    std::lock_guard lk(mu_);
    return down_;
}

void windowGuard::pageReady() {
    bool tookOver = false;
    {
        std::lock_guard lk(mu_);
        failures_ = 0;
        ++timer_;
        tookOver = std::exchange(down_, false);
    }
    if (tookOver && hooks_.onDown) hooks_.onDown(false);
}

void windowGuard::startFailed() {
    bool began = false;
    std::optional<std::chrono::milliseconds> pause;
    unsigned generation = 0;
    {
        std::lock_guard lk(mu_);
        if (closed_) return;
        began = !std::exchange(down_, true);
        // A third failure in a row makes failures_ 3 and waits 5 minutes; a fourth yields no
        // pause, yet timer_ still advances and voids older retries.
        pause = windowRetryPause(++failures_);
        generation = ++timer_;
    }
    if (began && hooks_.onDown) hooks_.onDown(true);
    if (pause) arm(*pause, generation);
}

void windowGuard::arm(std::chrono::milliseconds pause, unsigned generation) {
    std::weak_ptr<windowGuard> weak = weak_from_this();
    hooks_.after(pause, [weak, generation] {
        if (auto self = weak.lock()) self->retry(generation);
    });
}

void windowGuard::retry(unsigned generation) {
    {
        std::lock_guard lk(mu_);
        // If this retry holds 4 and timer_ is now 5, something newer has replaced it.
        if (closed_ || !down_ || generation != timer_) return;
    }
    if (hooks_.quiet && hooks_.quiet()) {
        // Not over a game: the same pause again, the count unchanged.
        std::optional<std::chrono::milliseconds> pause;
        {
            std::lock_guard lk(mu_);
            // Read again under the lock: pageReady may have zeroed the count while quiet ran.
            pause = windowRetryPause(failures_);
        }
        if (pause) arm(*pause, generation);
        return;
    }
    inner_->show();
}

}  // namespace vt
