// The single-instance lock and show requests on Wine's named kernel objects, with this test
// program as the second start. Runs in a Wine prefix of its own (see CMakeLists.txt): the names
// are fixed, and a client running in a shared prefix would hold them.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "app/app_windows.hpp"
#include "base/log.hpp"
#include "child_process.hpp"

namespace vt {
namespace {

constexpr int childFirst = 10;
constexpr int childSecond = 20;

const bool childRan = runChildModeIfAsked([](const std::wstring& arg) -> int {
    if (arg != L"claim") return 4;
    return claimInstance().first ? childFirst : childSecond;
});

// --- single instance --------------------------------------------------------------------

// One test: the named objects are process-wide and the watcher lives until the process ends,
// so the steps must run in this order.
TEST(Instance, ClaimsReleasesAndServesShowRequests) {
    ASSERT_FALSE(childRan);

    // When the event's name is taken by another kind of object the watcher cannot serve:
    // it says so once and returns.
    {
        std::string seen;
        setLogStderrSink([&](std::string_view l) { seen += l; });
        HANDLE squatter = CreateMutexW(nullptr, FALSE, L"Local\\VeltranoACShow");
        ASSERT_TRUE(squatter);
        watchShowRequests([] { ADD_FAILURE() << "no show expected"; });
        CloseHandle(squatter);
        setLogStderrSink(nullptr);
        EXPECT_NE(seen.find(" aviso entre instancias: "), std::string::npos) << seen;
    }

    instanceClaim first = claimInstance();
    ASSERT_TRUE(first.first);
    ASSERT_TRUE(first.release);

    // Without a watcher a second claim (here, and in another process) just reports "not first".
    instanceClaim second = claimInstance();
    EXPECT_FALSE(second.first);
    ASSERT_TRUE(second.release);
    second.release();  // does nothing
    EXPECT_EQ(runChild(L"claim"), DWORD(childSecond));

    // With the watcher, every second start asks the first instance to show itself.
    std::mutex mu;
    std::condition_variable cv;
    int shows = 0;
    watchShowRequests([&] {
        std::lock_guard lk(mu);
        ++shows;
        cv.notify_all();
    });
    auto waitShows = [&](int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(20), [&] { return shows >= n; });
    };
    EXPECT_EQ(runChild(L"claim"), DWORD(childSecond));
    EXPECT_TRUE(waitShows(1));
    EXPECT_FALSE(claimInstance().first);
    EXPECT_TRUE(waitShows(2));

    // Released (twice is harmless), the next start is a first instance again.
    first.release();
    first.release();
    EXPECT_EQ(runChild(L"claim"), DWORD(childFirst));
    instanceClaim again = claimInstance();
    EXPECT_TRUE(again.first);
    again.release();
    std::lock_guard lk(mu);
    EXPECT_EQ(shows, 2);
}

}  // namespace
}  // namespace vt
