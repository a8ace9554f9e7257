#pragma once
// Work handed off to run later, one job after another in the order it was handed, on a task
// that exists only while jobs are waiting: the caller never waits for a job, and nothing runs
// while there is nothing to do. Portable; no Win32.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vt {

class serialTasks {
public:
    // `what` begins the log line of a job that throws ("<what>: error interno: …").
    explicit serialTasks(std::string what);

    // Any task; returns at once. Jobs run in the order of their post calls (calls from one task
    // keep their order; calls from several are ordered as they take the lock). A job that
    // throws is logged and the next one runs. When no task can be started the job stays
    // queued and the next post tries again. The jobs may outlive this object.
    void post(std::function<void()> job);
    // No job is waiting or running, so no task exists (tests).
    [[nodiscard]] bool idle() const;

private:
    struct queue {
        std::string what;
        mutable std::mutex mu;  // guards jobs and running
        std::deque<std::function<void()>> jobs;
        bool running = false;  // a task is draining jobs
    };
    static void drain(const std::shared_ptr<queue>& q);

    std::shared_ptr<queue> q_;
};

}  // namespace vt
