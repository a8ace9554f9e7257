#include "base/serial.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace vt {

serialTasks::serialTasks(std::string what) : q_(std::make_shared<queue>()) { q_->what = std::move(what); }

void serialTasks::post(std::function<void()> job) {
    {
        std::lock_guard lk(q_->mu);
        q_->jobs.push_back(std::move(job));
        if (q_->running) return;
        q_->running = true;
    }
    try {
        startDetached([q = q_] { drain(q); });
    } catch (const std::system_error& e) {
        // The jobs stay queued for the next post.
        std::lock_guard lk(q_->mu);
        q_->running = false;
        logf("%s: no se pudo crear una tarea: %s", q_->what.c_str(), e.what());
    }
}

bool serialTasks::idle() const {
    std::lock_guard lk(q_->mu);
    return !q_->running && q_->jobs.empty();
}

void serialTasks::drain(const std::shared_ptr<queue>& q) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lk(q->mu);
            if (q->jobs.empty()) {
                // Cleared under the lock that saw the deque empty: a concurrent post is either
                // seen here or finds false and starts a new thread.
                q->running = false;
                return;
            }
            job = std::move(q->jobs.front());
            q->jobs.pop_front();
        }
        try {
            // Runs without the lock, so a job may itself call post.
            job();
        } catch (const std::exception& e) {
            logf("%s: error interno: %s", q->what.c_str(), e.what());
        } catch (...) {
            logf("%s: error interno", q->what.c_str());
        }
    }
}

}  // namespace vt
