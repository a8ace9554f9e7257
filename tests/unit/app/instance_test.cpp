// The single-instance lock and show requests on Wine's named kernel objects, with this test
// program as the second start. Runs in a Wine prefix of its own (see CMakeLists.txt): the names
// are fixed, and a client running in a shared prefix would hold them.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_windows.hpp"
#include "base/log.hpp"
#include "support/child_process.hpp"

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

    // The name taken by an object of another kind (mutex creation fails with
    // ERROR_INVALID_HANDLE), or by a mutex this user may not open (ERROR_ACCESS_DENIED): another
    // instance (here, and in another process), said apart for the log.
    SECURITY_DESCRIPTOR closed;
    InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
    ACL none;
    InitializeAcl(&none, sizeof none, ACL_REVISION);
    SetSecurityDescriptorDacl(&closed, TRUE, &none, FALSE);  // an empty DACL: nobody may open it
    SECURITY_ATTRIBUTES nobody{sizeof nobody, &closed, FALSE};
    struct row {
        const char* name;
        std::function<HANDLE()> squat;
        DWORD code;
        const char* why;
    };
    const row rows[] = {
        {"evento", [] { return CreateEventW(nullptr, TRUE, FALSE, L"Local\\VeltranoAC"); }, ERROR_INVALID_HANDLE,
         "lo ocupa otro programa"},
        {"semáforo", [] { return CreateSemaphoreW(nullptr, 0, 1, L"Local\\VeltranoAC"); }, ERROR_INVALID_HANDLE,
         "lo ocupa otro programa"},
        {"sin acceso", [&] { return CreateMutexW(&nobody, FALSE, L"Local\\VeltranoAC"); }, ERROR_ACCESS_DENIED,
         "no se puede abrir (acceso denegado)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        HANDLE squatter = r.squat();
        ASSERT_TRUE(squatter);
        HANDLE probe = CreateMutexW(nullptr, FALSE, L"Local\\VeltranoAC");
        EXPECT_EQ(probe, nullptr);
        EXPECT_EQ(GetLastError(), r.code);
        instanceClaim taken = claimInstance();
        EXPECT_FALSE(taken.first);
        EXPECT_FALSE(taken.signalled);
        EXPECT_NE(taken.squatted.find(r.why), std::string::npos) << taken.squatted;
        EXPECT_EQ(runChild(L"claim"), DWORD(childSecond));
        CloseHandle(squatter);
    }

    instanceClaim first = claimInstance();
    ASSERT_TRUE(first.first);
    EXPECT_FALSE(first.signalled);
    ASSERT_TRUE(first.release);

    // Without a watcher a second claim (here, and in another process) just reports "not first",
    // not signalled, and hands on no foreground right.
    int allowed = 0;
    instanceClaim second = claimInstance({.allowForeground = [&] { ++allowed; }});
    EXPECT_FALSE(second.first);
    EXPECT_FALSE(second.signalled);
    EXPECT_EQ(allowed, 0);
    EXPECT_EQ(second.squatted, "");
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
    // The foreground right is handed on before the signal: no show has happened for this start
    // when it is.
    std::vector<int> showsWhenAllowed;
    instanceClaim signalling = claimInstance({.allowForeground = [&] {
        std::lock_guard lk(mu);
        showsWhenAllowed.push_back(shows);
    }});
    EXPECT_FALSE(signalling.first);
    EXPECT_TRUE(signalling.signalled);
    EXPECT_TRUE(waitShows(2));
    EXPECT_EQ(showsWhenAllowed, std::vector<int>{1});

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
