// The updater's published state and its "check now" on the real updater under Wine: the test
// program is not the installed copy, so a check ends without reaching the network.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "update/updater.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Holds the updater's task inside its first change of state until released.
struct gate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, open = false;
    std::vector<updatePhase> seen;  // the phases the listener saw, on any task
};

TEST(Updater, OneCheckAtATime) {
    // The updater's task is never joined: the object lives until the program ends.
    auto* u = new updater({.webBase = "http://127.0.0.1:9", .version = "0.1.0"});
    EXPECT_FALSE(u->state().CanUpdate);
    EXPECT_EQ(u->state().Phase, updatePhase::idle);

    auto* g = new gate;
    const auto testTask = std::this_thread::get_id();
    u->setListener([u, g, testTask] {
        const updatePhase p = u->state().Phase;
        std::unique_lock lk(g->mu);
        g->seen.push_back(p);
        g->cv.notify_all();
        if (std::this_thread::get_id() == testTask || g->open) return;
        g->held = true;
        g->cv.notify_all();
        g->cv.wait(lk, [&] { return g->open; });
    });

    // Asked: "checking" at once, before the updater's task has begun.
    EXPECT_TRUE(u->checkNow(true));
    EXPECT_EQ(u->state().Phase, updatePhase::checking);
    {
        std::unique_lock lk(g->mu);
        ASSERT_TRUE(g->cv.wait_for(lk, 30s, [&] { return g->held; }));
    }
    // While that check runs, asking again does nothing, urgent or not.
    EXPECT_FALSE(u->checkNow(true));
    EXPECT_FALSE(u->checkNow(false));
    EXPECT_EQ(u->state().Phase, updatePhase::checking);
    {
        std::lock_guard lk(g->mu);
        g->open = true;
    }
    g->cv.notify_all();

    // A copy the installer did not put in place ends its check at once, with nothing to show.
    {
        std::unique_lock lk(g->mu);
        ASSERT_TRUE(g->cv.wait_for(lk, 30s, [&] { return g->seen.size() >= 3; }));
    }
    const updateState done = u->state();
    EXPECT_EQ(done.Phase, updatePhase::idle);
    EXPECT_EQ(done.Result, updateResult::none);
    EXPECT_EQ(done.Offered, "");
    {
        std::lock_guard lk(g->mu);
        EXPECT_EQ(g->seen, (std::vector<updatePhase>{updatePhase::checking, updatePhase::checking, updatePhase::idle}));
    }
    // Once it ended, the next ask starts a new check.
    EXPECT_TRUE(u->checkNow(false));
}

// The first heartbeat makes a check due. A copy the installer did not put in place has nothing
// to fetch: the check ends before onStatus returns, on the agent's own task, with no thread
// started for it; the result is the one a check on the updater's task gives.
TEST(Updater, AnUninstalledCopysDueCheckEndsOnTheCallersTask) {
    updater u({.webBase = "http://127.0.0.1:9", .version = "0.1.0"});
    std::mutex mu;
    std::vector<std::pair<std::thread::id, updatePhase>> seen;
    u.setListener([&u, &mu, &seen] {
        const updatePhase p = u.state().Phase;
        std::lock_guard lk(mu);
        seen.emplace_back(std::this_thread::get_id(), p);
    });
    status s;
    s.State = stateActive;
    u.onStatus(s);
    u.onStatus(s);  // the next heartbeat's: nothing is due again
    const auto here = std::this_thread::get_id();
    {
        std::lock_guard lk(mu);
        EXPECT_EQ(seen, (std::vector<std::pair<std::thread::id, updatePhase>>{{here, updatePhase::checking},
                                                                              {here, updatePhase::idle}}));
    }
    const updateState st = u.state();
    EXPECT_EQ(st.Phase, updatePhase::idle);
    EXPECT_EQ(st.Result, updateResult::none);
    EXPECT_NE(st.CheckedAt, std::chrono::system_clock::time_point{});
}

}  // namespace
}  // namespace vt
