// acWindow on real windows (this program runs with a display of its own) and a fake web view
// that records what the host asks of it. Page messages are delivered on the window thread,
// as the web view delivers them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "desktop/window/window_windows.hpp"
#include "inspect/test_util.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;
constexpr auto patience = 60s;  // generous: CI runs many Wine programs at once

struct fakePage {
    std::mutex mu;
    std::vector<std::wstring> scripts;
    int embeds = 0;
    int resizes = 0;
    int focuses = 0;
    webViewConfig cfg;  // window thread only
};

// What the host asked of the raise calls, in order ("iconic", "show N", "foreground"); each
// call is passed on to user32, so the window really is restored and raised.
struct raiseLog {
    std::mutex mu;
    std::vector<std::string> calls;
    void add(std::string c) {
        std::lock_guard lk(mu);
        calls.push_back(std::move(c));
    }
    std::vector<std::string> take() {
        std::lock_guard lk(mu);
        return std::exchange(calls, {});
    }
};

raiseCalls recorded(std::shared_ptr<raiseLog> log) {
    const raiseCalls sys = systemRaiseCalls();
    return {[log, sys](HWND h) {
                log->add("iconic");
                return sys.isIconic(h);
            },
            [log, sys](HWND h, int cmd) {
                std::string c = "show ";
                c += std::to_string(cmd);
                log->add(std::move(c));
                sys.showWindow(h, cmd);
            },
            [log, sys](HWND h) {
                log->add("foreground");
                return sys.setForegroundWindow(h);
            }};
}

class fakeWeb final : public webView {
public:
    explicit fakeWeb(std::shared_ptr<fakePage> p) : p_(std::move(p)) {}
    void resize() override {
        std::lock_guard lk(p_->mu);
        ++p_->resizes;
    }
    void positionChanged() override {}
    void focus() override {
        std::lock_guard lk(p_->mu);
        ++p_->focuses;
    }
    void executeScript(const std::wstring& s) override {
        std::lock_guard lk(p_->mu);
        p_->scripts.push_back(s);
    }

private:
    std::shared_ptr<fakePage> p_;
};

struct commands {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<windowCmd> got;

    void add(const windowCmd& c) {
        std::lock_guard lk(mu);
        got.push_back(c);
        cv.notify_all();
    }
    // The commands once `n` have arrived (each reaches the owner on a task of its own).
    std::vector<windowCmd> wait(size_t n) {
        std::unique_lock lk(mu);
        cv.wait_for(lk, patience, [&] { return got.size() >= n; });
        return got;
    }
};

struct host {
    std::shared_ptr<fakePage> page = std::make_shared<fakePage>();
    std::shared_ptr<commands> cmds = std::make_shared<commands>();
    std::shared_ptr<raiseLog> raised = std::make_shared<raiseLog>();
    std::shared_ptr<acWindow> w;

    explicit host(std::wstring dataDir = L"C:\\estado") {
        auto p = page;
        w = newACWindow([c = cmds](const windowCmd& cmd) { c->add(cmd); }, std::move(dataDir), false,
                        [p](HWND, webViewConfig cfg) -> std::unique_ptr<webView> {
                            {
                                std::lock_guard lk(p->mu);
                                ++p->embeds;
                            }
                            p->cfg = std::move(cfg);
                            return std::make_unique<fakeWeb>(p);
                        },
                        recorded(raised));
    }
    ~host() {
        w->close();
        EXPECT_TRUE(w->waitDoneFor(patience));
    }

    // Waits until every job queued so far has run on the window thread.
    void settle() {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        w->run([done] { done->set_value(); });
        ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
    }
    // The active window of the window thread, as that thread sees it.
    HWND activeOnWindowThread() {
        auto got = std::make_shared<std::promise<HWND>>();
        auto f = got->get_future();
        w->run([got] { got->set_value(GetActiveWindow()); });
        EXPECT_EQ(f.wait_for(patience), std::future_status::ready);
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? f.get() : nullptr;
    }
    void pageSays(std::string text) {
        w->run([p = page, text] { p->cfg.onMessage(text); });
    }
    std::vector<std::wstring> scripts() {
        std::lock_guard lk(page->mu);
        return page->scripts;
    }
    int embeds() {
        std::lock_guard lk(page->mu);
        return page->embeds;
    }
    int focuses() {
        std::lock_guard lk(page->mu);
        return page->focuses;
    }
    // The window's outer rectangle once shown and settled.
    pixelRect shownRect() {
        w->show();
        settle();
        RECT r{};
        EXPECT_TRUE(GetWindowRect(w->hwnd(), &r));
        return {r.left, r.top, r.right, r.bottom};
    }
    // Closes the window and waits for its thread.
    void closed() {
        w->close();
        ASSERT_TRUE(w->waitDoneFor(patience));
    }
};

// A state folder of the test's own, removed with its files at the end.
struct stateFolder {
    std::wstring path;
    stateFolder() {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        path = std::wstring(tmp) + L"vt-acwindow-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path.c_str(), nullptr);
        DeleteFileW(file().c_str());
    }
    ~stateFolder() {
        DeleteFileW(file().c_str());
        RemoveDirectoryW(path.c_str());
    }
    std::wstring file() const { return path + L"\\window.json"; }
    std::string read() const { return testing::readFile(narrow(file())); }
    void write(const std::string& text) const {
        HANDLE f = CreateFileW(file().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
        CloseHandle(f);
    }
};

// Waits, within the patience, until `pred` holds. Meanwhile it serves the messages of this
// thread's own windows (a test's window that gives up the foreground must answer its
// deactivation, or the activation of another window waits on it).
template <class F>
bool eventually(F pred) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The work area of the monitor under the cursor, as the host sees it.
pixelRect workArea() { return monitorUnderCursor().work; }

std::wstring update(const std::string& state) { return L"window.vtac && window.vtac.update(" + widen(state) + L")"; }

std::string st(const char* s) { return std::string("{\"state\":\"") + s + "\"}"; }

TEST(acWindow, showTwiceStartsOneThreadAndRestoresTheWindow) {
    host h;
    h.w->show();
    h.w->show();
    h.settle();
    EXPECT_EQ(h.embeds(), 1);
    const HWND win = h.w->hwnd();
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(IsWindowVisible(win));
    h.w->run([win] { ShowWindow(win, SW_MINIMIZE); });
    h.settle();
    EXPECT_TRUE(IsIconic(win));
    h.w->show();
    h.settle();
    EXPECT_FALSE(IsIconic(win));
    EXPECT_TRUE(IsWindowVisible(win));
    EXPECT_EQ(h.embeds(), 1);
    {
        std::lock_guard lk(h.page->mu);
        EXPECT_GT(h.page->resizes, 0);  // size messages after embedding resize the web view
    }
    EXPECT_EQ(h.page->cfg.userDataFolder, L"C:\\estado\\webview");
}

TEST(acWindow, statesBeforeReadyOnlyTheNewestThenEachInOrder) {
    host h;
    h.w->show();
    h.w->push(st("starting"));
    h.w->push(st("offline"));
    h.w->push(st("pairing"));
    h.settle();
    EXPECT_TRUE(h.scripts().empty());
    h.pageSays("{\"cmd\":\"ready\"}");
    h.settle();
    EXPECT_EQ(h.scripts(), std::vector<std::wstring>{update(st("pairing"))});
    h.w->push(st("active"));
    h.w->push(st("offline"));
    h.settle();
    EXPECT_EQ(h.scripts(),
              (std::vector<std::wstring>{update(st("pairing")), update(st("active")), update(st("offline"))}));
    // A page that loads again says "ready" again and gets the newest state again.
    h.pageSays("{\"cmd\":\"ready\"}");
    h.settle();
    EXPECT_EQ(h.scripts().size(), 4u);
    EXPECT_EQ(h.scripts().back(), update(st("offline")));
    auto got = h.cmds->wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Cmd, "ready");
    EXPECT_EQ(got[1].Cmd, "ready");
}

// Each window's procedure serves the host that made it: two hosts in one process keep their
// jobs, states and size messages apart, and the end of one leaves the other working.
TEST(acWindow, twoHostsInOneProcessEachServeTheirOwnWindow) {
    host a, b;
    a.w->show();
    b.w->show();
    a.settle();
    b.settle();
    ASSERT_NE(a.w->hwnd(), b.w->hwnd());
    a.pageSays("{\"cmd\":\"ready\"}");
    b.pageSays("{\"cmd\":\"ready\"}");
    // Ready before the states: a state pushed earlier would also come with the "ready".
    a.settle();
    b.settle();
    a.w->push(st("active"));
    b.w->push(st("pairing"));
    a.settle();
    b.settle();
    EXPECT_EQ(a.scripts(), std::vector<std::wstring>{update(st("active"))});
    EXPECT_EQ(b.scripts(), std::vector<std::wstring>{update(st("pairing"))});
    auto resizes = [](host& h) {
        std::lock_guard lk(h.page->mu);
        return h.page->resizes;
    };
    const int aBefore = resizes(a), bBefore = resizes(b);
    const HWND bw = b.w->hwnd();
    b.w->run([bw] { SetWindowPos(bw, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); });
    b.settle();
    EXPECT_GT(resizes(b), bBefore);
    EXPECT_EQ(resizes(a), aBefore);
    b.closed();
    a.w->push(st("offline"));
    a.settle();
    EXPECT_EQ(a.scripts().back(), update(st("offline")));
    EXPECT_TRUE(IsWindow(a.w->hwnd()));
}

TEST(acWindow, pageMessagesReachTheOwnerOrAreDropped) {
    host h;
    h.w->show();
    h.w->push("not json");         // dropped: the page never sees it
    h.w->push("[\"no object\"]");  // likewise
    h.pageSays("nada de JSON");
    h.pageSays("{\"cmd\":\"ready\"}");  // no state yet: no script
    h.pageSays("{\"value\":true}");     // no cmd: still handed on, with an empty name
    h.pageSays("{\"cmd\":\"copy\",\"text\":\"ABCD\",\"otro\":1}");
    h.pageSays("{\"cmd\":5}");
    // Quick clicks reach the owner in the order they were made: the switch ends where the
    // player left it.
    for (int i = 0; i < 40; ++i)
        h.pageSays(i % 2 ? R"({"cmd":"setAutostart","value":false})" : R"({"cmd":"setAutostart","value":true})");
    h.settle();
    EXPECT_TRUE(h.scripts().empty());
    auto got = h.cmds->wait(43);
    ASSERT_EQ(got.size(), 43u);
    EXPECT_EQ(got[0].Cmd, "ready");
    EXPECT_EQ(got[1].Cmd, "");
    EXPECT_TRUE(got[1].Value);
    EXPECT_EQ(got[2].Cmd, "copy");
    EXPECT_EQ(got[2].Text, "ABCD");
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(got[3 + i].Cmd, "setAutostart");
        EXPECT_EQ(got[3 + i].Value, i % 2 == 0) << i;
    }
}

TEST(acWindow, closeBeforeTheWindowExistsThenShowDoesNothing) {
    host h;
    h.w->close();  // queued before the window thread even starts
    h.w->show();
    ASSERT_TRUE(h.w->waitDoneFor(patience));
    EXPECT_EQ(h.embeds(), 1);  // created, embedded, then destroyed
    EXPECT_EQ(h.w->hwnd(), nullptr);
    EXPECT_FALSE(h.w->started());
    h.w->show();
    EXPECT_FALSE(h.w->started());
    EXPECT_EQ(FindWindowW(L"VeltranoACWindow", nullptr), nullptr);
    EXPECT_EQ(h.embeds(), 1);
}

TEST(acWindow, theRealWindow) {
    host h;
    h.w->show();
    h.settle();
    const HWND win = h.w->hwnd();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(FindWindowW(L"VeltranoACWindow", L"Veltrano AC"), win);
    wchar_t cls[64] = {};
    GetClassNameW(win, cls, 64);
    EXPECT_STREQ(cls, L"VeltranoACWindow");
    // This display is 1024 x 768 at 96 DPI: the window is held to the work area's width and
    // centred in it, at the height of 680 DIP.
    const monitorArea m = monitorUnderCursor();
    EXPECT_EQ(m.dpi, 96u);
    const pixelRect want = defaultWindowRect(m);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(win, &r));
    EXPECT_EQ((pixelRect{r.left, r.top, r.right, r.bottom}), want);
    EXPECT_EQ(want.width(), std::min(1040, m.work.width()));
    EXPECT_EQ(want.height(), 680);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {12345, 6789};
    SendMessageW(win, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 900);
    EXPECT_EQ(info.ptMinTrackSize.y, 600);
    EXPECT_EQ(info.ptMaxTrackSize.x, 12345);  // the other members stay as they were
    EXPECT_EQ(info.ptMaxTrackSize.y, 6789);
    // A move to a monitor of another scale: the system's suggested rectangle is applied.
    RECT suggested{30, 20, 30 + 950, 20 + 640};
    SendMessageW(win, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    ASSERT_TRUE(GetWindowRect(win, &r));
    EXPECT_EQ((pixelRect{r.left, r.top, r.right, r.bottom}), (pixelRect{30, 20, 980, 660}));
    // The close box ends the window thread.
    PostMessageW(win, WM_CLOSE, 0, 0);
    ASSERT_TRUE(h.w->waitDoneFor(patience));
    EXPECT_FALSE(IsWindow(win));
}

// A job runs at its own place among the window's posted messages, also while the wake-up of
// an earlier job is still waiting: a job queued after the player's close finds the window
// gone (the window process confirms a show this way, so a show that came as the window was
// closing opens a new window). The window thread is held inside a job while a job, the
// close and another job are queued in that order.
TEST(acWindow, aJobRunsAfterTheMessagesPostedBeforeIt) {
    host h;
    auto order = std::make_shared<raiseLog>();
    h.w->onUserClose = [order] { order->add("close"); };
    h.w->show();
    h.settle();
    const HWND win = h.w->hwnd();
    ASSERT_NE(win, nullptr);
    auto gate = std::make_shared<uniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto entered = std::make_shared<std::promise<void>>();
    auto held = entered->get_future();
    h.w->run([gate, entered] {
        entered->set_value();
        WaitForSingleObject(gate->get(), INFINITE);
    });
    ASSERT_EQ(held.wait_for(patience), std::future_status::ready);
    h.w->run([order] { order->add("before"); });
    ASSERT_TRUE(PostMessageW(win, WM_CLOSE, 0, 0));
    h.w->run([order, win] { order->add(IsWindow(win) ? "after, window open" : "after, window gone"); });
    SetEvent(gate->get());
    ASSERT_TRUE(h.w->waitDoneFor(patience));
    // The last job's wake-up went with the destroyed window: it never ran.
    EXPECT_EQ(order->take(), (std::vector<std::string>{"before", "close"}));
}

// Every showing goes through the raise calls: the first shows and raises the new window, a
// later one restores a minimised window and raises it, or only shows and raises a visible one.
TEST(acWindow, showRestoresAMinimisedWindowAndMakesItTheForegroundWindow) {
    host h;
    h.w->show();
    h.settle();
    const HWND win = h.w->hwnd();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(h.raised->take(), (std::vector<std::string>{"iconic", "show 5", "foreground"}));  // SW_SHOW
    EXPECT_EQ(GetForegroundWindow(), win);
    h.w->run([win] { ShowWindow(win, SW_MINIMIZE); });
    h.settle();
    ASSERT_TRUE(IsIconic(win));
    h.w->show();
    h.settle();
    EXPECT_EQ(h.raised->take(), (std::vector<std::string>{"iconic", "show 9", "foreground"}));  // SW_RESTORE
    EXPECT_FALSE(IsIconic(win));
    EXPECT_EQ(GetForegroundWindow(), win);
    h.w->show();
    h.settle();
    EXPECT_EQ(h.raised->take(), (std::vector<std::string>{"iconic", "show 5", "foreground"}));
}

// Activation gives the page the keyboard focus again, not only the first embedding.
// Opened behind: shown without activation and without SetForegroundWindow, so the window in
// front stays there; a later show behind does nothing, a plain show raises it as usual.
TEST(acWindow, showBehindLeavesTheForegroundWindowInFront) {
    const HWND other = CreateWindowExW(0, L"STATIC", L"otra", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    ASSERT_EQ(GetForegroundWindow(), other);
    host h;
    h.w->showBehind();
    h.settle();
    const HWND win = h.w->hwnd();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(h.raised->take(), (std::vector<std::string>{"show 4"}));  // SW_SHOWNOACTIVATE
    EXPECT_TRUE(IsWindowVisible(win));
    EXPECT_EQ(GetForegroundWindow(), other);
    h.w->showBehind();
    h.settle();
    EXPECT_TRUE(h.raised->take().empty());
    h.w->show();
    h.settle();
    EXPECT_EQ(h.raised->take(), (std::vector<std::string>{"iconic", "show 5", "foreground"}));
    DestroyWindow(other);
}

TEST(acWindow, activationMovesTheFocusIntoThePage) {
    host h;
    h.w->show();
    h.settle();
    const HWND win = h.w->hwnd();
    ASSERT_NE(win, nullptr);
    const int before = h.focuses();
    // Another window of this desktop takes the foreground, then ours gets it back.
    HWND other = CreateWindowExW(0, L"STATIC", L"otra", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == other; }));
    // The window's own thread must have taken the loss before the window comes back: Wine
    // drops a deactivation that arrives once the window is in front again, and the window,
    // still active for its thread, then gets no activation either.
    ASSERT_TRUE(eventually([&] { return h.activeOnWindowThread() != win; }));
    SetForegroundWindow(win);
    EXPECT_TRUE(eventually([&] { return h.focuses() > before; }))
        << h.focuses() << " focus moves; the foreground window: "
        << (GetForegroundWindow() == win     ? "ours"
            : GetForegroundWindow() == other ? "the other"
                                             : "another")
        << ", iconic " << IsIconic(win) << ", visible " << IsWindowVisible(win);
    DestroyWindow(other);
    // Focus given to the window itself goes on into the page too.
    const int activated = h.focuses();
    h.w->run([win] {
        SetFocus(nullptr);
        SetFocus(win);
    });
    h.settle();
    EXPECT_GT(h.focuses(), activated);
}

// The placement is kept in the state folder's window.json when the window closes, and the
// next window opens there; a file that points off-screen or cannot be read gives the default.
TEST(acWindow, theNextWindowOpensWhereTheLastOneClosed) {
    stateFolder dir;
    const pixelRect work = workArea();
    const pixelRect moved{work.left + 20, work.top + 30, work.left + 20 + 920, work.top + 30 + 640};
    {
        host h(dir.path);
        EXPECT_EQ(h.shownRect(), defaultWindowRect(monitorUnderCursor()));
        const HWND win = h.w->hwnd();
        h.w->run([&] { SetWindowPos(win, nullptr, moved.left, moved.top, moved.width(), moved.height(), 0); });
        h.settle();
        h.closed();
    }
    auto saved = parsePlacement(dir.read());
    ASSERT_TRUE(saved.has_value()) << dir.read();
    EXPECT_EQ(saved->normal, moved);
    EXPECT_FALSE(saved->maximized);
    EXPECT_EQ(saved->dpi, 96u);
    {
        host h(dir.path);
        EXPECT_EQ(h.shownRect(), moved);
        // Maximised when it closes: the next one opens maximised over the same normal place.
        const HWND win = h.w->hwnd();
        h.w->run([win] { ShowWindow(win, SW_MAXIMIZE); });
        h.settle();
        h.closed();
    }
    saved = parsePlacement(dir.read());
    ASSERT_TRUE(saved.has_value()) << dir.read();
    EXPECT_EQ(saved->normal, moved);
    EXPECT_TRUE(saved->maximized);
    {
        host h(dir.path);
        h.shownRect();
        EXPECT_TRUE(IsZoomed(h.w->hwnd()));
        EXPECT_EQ(h.raised->take(), (std::vector<std::string>{"iconic", "show 3", "foreground"}));  // SW_SHOWMAXIMIZED
        h.closed();
    }
    const std::string unusable[] = {
        placementText({{5000, 5000, 6000, 5700}, false, 96}),  // wholly off-screen
        "{\"left\":",                                          // cut short
        "",
    };
    for (const auto& text : unusable) {
        dir.write(text);
        host h(dir.path);
        EXPECT_EQ(h.shownRect(), defaultWindowRect(monitorUnderCursor())) << text;
        h.closed();
    }
    // Partly off the work area: moved inside it, at the saved size.
    dir.write(
        placementText({{work.right - 400, work.top + 10, work.right - 400 + 900, work.top + 10 + 600}, false, 96}));
    {
        host h(dir.path);
        EXPECT_EQ(h.shownRect(), (pixelRect{work.right - 900, work.top + 10, work.right, work.top + 610}));
        h.closed();
    }
}

}  // namespace
}  // namespace vt
