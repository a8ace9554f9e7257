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
#include <vector>

#include "base/text.hpp"
#include "desktop/window/window_windows.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;
constexpr auto patience = 60s;  // generous: CI runs many Wine programs at once

struct fakePage {
    std::mutex mu;
    std::vector<std::wstring> scripts;
    int embeds = 0;
    int resizes = 0;
    webViewConfig cfg;  // window thread only
};

class fakeWeb final : public webView {
public:
    explicit fakeWeb(std::shared_ptr<fakePage> p) : p_(std::move(p)) {}
    void resize() override {
        std::lock_guard lk(p_->mu);
        ++p_->resizes;
    }
    void positionChanged() override {}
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
    std::shared_ptr<acWindow> w;

    host() {
        auto p = page;
        w = newACWindow([c = cmds](const windowCmd& cmd) { c->add(cmd); }, L"C:\\estado", false,
                        [p](HWND, webViewConfig cfg) -> std::unique_ptr<webView> {
                            {
                                std::lock_guard lk(p->mu);
                                ++p->embeds;
                            }
                            p->cfg = std::move(cfg);
                            return std::make_unique<fakeWeb>(p);
                        });
        setMainWindow(w);
    }
    ~host() {
        w->close();
        EXPECT_TRUE(w->waitDoneFor(patience));
        setMainWindow(nullptr);
    }

    // Waits until every job queued so far has run on the window thread.
    void settle() {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        w->run([done] { done->set_value(); });
        ASSERT_EQ(f.wait_for(patience), std::future_status::ready);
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
};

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
    h.settle();
    EXPECT_TRUE(h.scripts().empty());
    auto got = h.cmds->wait(3);
    ASSERT_EQ(got.size(), 3u);
    std::sort(got.begin(), got.end(), [](const windowCmd& a, const windowCmd& b) { return a.Cmd < b.Cmd; });
    EXPECT_EQ(got[0].Cmd, "");
    EXPECT_TRUE(got[0].Value);
    EXPECT_EQ(got[1].Cmd, "copy");
    EXPECT_EQ(got[1].Text, "ABCD");
    EXPECT_EQ(got[2].Cmd, "ready");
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
    // This display is 1024 x 768 at 96 DPI: the window is wider than the screen, so it gets
    // the system's default position, and the system holds its width to the largest
    // tracking size (SM_CXMAXTRACK).
    const windowRect want = initialWindowRect(96, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    ASSERT_EQ(want.x, CW_USEDEFAULT);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(win, &r));
    EXPECT_EQ(r.right - r.left, std::min(want.width, GetSystemMetrics(SM_CXMAXTRACK)));
    EXPECT_EQ(r.bottom - r.top, want.height);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {12345, 6789};
    SendMessageW(win, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 900);
    EXPECT_EQ(info.ptMinTrackSize.y, 600);
    EXPECT_EQ(info.ptMaxTrackSize.x, 12345);  // the other members stay as they were
    EXPECT_EQ(info.ptMaxTrackSize.y, 6789);
    // The close box ends the window thread.
    PostMessageW(win, WM_CLOSE, 0, 0);
    ASSERT_TRUE(h.w->waitDoneFor(patience));
    EXPECT_FALSE(IsWindow(win));
}

}  // namespace
}  // namespace vt
