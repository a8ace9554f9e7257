// The window's fail-safe: the retry schedule on a driven clock, the question of "Abrir
// Veltrano AC", the window taking over again, and the bridge handing pairing codes to the tray
// while the window cannot show its page.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/appui.hpp"
#include "desktop/window_guard.hpp"
#include "desktop_fakes.hpp"

namespace vt {
namespace {

using namespace vt::testing;
using namespace std::chrono_literals;

// The guard's world on one thread: timers fire when the test moves the clock, spawned tasks
// run when the test says, and the player answers `answer`.
struct guardRig {
    guardRig() {
        guard = std::make_shared<windowGuard>(
            win, windowGuardHooks{.after =
                                      [this](std::chrono::milliseconds d, std::function<void()> f) {
                                          timers.push_back({now + d, std::move(f)});
                                      },
                                  .spawn = [this](std::function<void()> f) { tasks.push_back(std::move(f)); },
                                  .askRetry =
                                      [this] {
                                          ++questions;
                                          return answer;
                                      },
                                  .quiet = [this] { return quiet; },
                                  .onDown = [this](bool d) { downs.push_back(d); }});
    }
    // Moves the clock by `d`, firing every timer that falls due, in order.
    void advance(std::chrono::milliseconds d) {
        const auto until = now + d;
        for (;;) {
            auto due = std::min_element(timers.begin(), timers.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
            if (due == timers.end() || due->first > until) break;
            now = due->first;
            auto f = std::move(due->second);
            timers.erase(due);
            f();
        }
        now = until;
    }
    void runTasks() {
        while (!tasks.empty()) {
            auto f = std::move(tasks.front());
            tasks.erase(tasks.begin());
            f();
        }
    }
    int shows() {
        std::lock_guard lk(win->mu);
        return win->shows;
    }

    std::shared_ptr<fakeWindow> win = std::make_shared<fakeWindow>();
    std::chrono::milliseconds now{0};
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::function<void()>> tasks;
    int questions = 0;
    bool answer = false;
    bool quiet = false;
    std::vector<bool> downs;
    std::shared_ptr<windowGuard> guard;
};

TEST(WindowGuard, RetryPauses) {
    const std::pair<int, std::optional<std::chrono::milliseconds>> rows[] = {
        {0, std::nullopt}, {1, 5s}, {2, 30s}, {3, 5min}, {4, std::nullopt}, {50, std::nullopt}};
    for (auto [failures, pause] : rows) EXPECT_EQ(windowRetryPause(failures), pause) << failures;
}

TEST(WindowGuard, FailedStartsAreRetriedThreeTimesWithAGrowingPauseThenOnlyOnRequest) {
    guardRig r;
    r.guard->show();
    EXPECT_EQ(r.shows(), 1);
    // Each step: the pause after the failure, the start at its end.
    for (auto pause : {5000ms, 30000ms, 300000ms}) {
        r.guard->startFailed();
        r.advance(pause - 1ms);
        const int before = r.shows();
        r.advance(1ms);
        EXPECT_EQ(r.shows(), before + 1) << pause.count();
    }
    r.guard->startFailed();
    r.advance(24h);
    EXPECT_EQ(r.shows(), 4);
    EXPECT_TRUE(r.guard->down());
    // The tray took over once, at the first failure.
    EXPECT_EQ(r.downs, std::vector<bool>{true});

    // The player's "Abrir Veltrano AC": one question at a time, a start only on yes.
    r.guard->show();
    r.guard->show();
    ASSERT_EQ(r.tasks.size(), 1u);
    r.runTasks();
    EXPECT_EQ(r.questions, 1);
    EXPECT_EQ(r.shows(), 4);
    r.answer = true;
    r.guard->show();
    r.runTasks();
    EXPECT_EQ(r.questions, 2);
    EXPECT_EQ(r.shows(), 5);
    // That start failing too: still no automatic start.
    r.guard->startFailed();
    r.advance(24h);
    EXPECT_EQ(r.shows(), 5);
}

TEST(WindowGuard, APageThatComesUpTakesOverAndTheScheduleStartsAgain) {
    guardRig r;
    r.guard->startFailed();
    r.guard->startFailed();  // the next start in 30 s
    r.guard->pageReady();    // e.g. a start on the player's request
    EXPECT_EQ(r.downs, (std::vector<bool>{true, false}));
    EXPECT_FALSE(r.guard->down());
    r.advance(1h);
    EXPECT_EQ(r.shows(), 0);  // the waiting start was disarmed
    r.guard->show();
    EXPECT_EQ(r.shows(), 1);  // straight to the window, no question
    EXPECT_EQ(r.questions, 0);
    r.guard->startFailed();
    r.advance(5s);
    EXPECT_EQ(r.shows(), 2);
    EXPECT_EQ(r.downs, (std::vector<bool>{true, false, true}));
}

TEST(WindowGuard, AWindowBehindOpensOnlyWhileTheWindowIsUpAndNeverAsks) {
    guardRig r;
    r.win->isOpen = true;
    EXPECT_TRUE(r.guard->open());
    r.guard->showBehind();
    EXPECT_EQ(r.win->behindShows, 1);
    // Down: no question the player did not ask for, and the window does not count as open.
    r.guard->startFailed();
    r.guard->showBehind();
    r.runTasks();
    EXPECT_EQ(r.win->behindShows, 1);
    EXPECT_EQ(r.questions, 0);
    EXPECT_FALSE(r.guard->open());
    r.guard->pageReady();
    r.guard->close();
    r.guard->showBehind();
    EXPECT_EQ(r.win->behindShows, 1);
    EXPECT_FALSE(r.guard->open());
}

TEST(WindowGuard, NoAutomaticStartOverAFullScreenProgramNorAfterCloseNorBesideThePlayersStart) {
    {
        SCOPED_TRACE("pantalla completa");
        guardRig r;
        r.quiet = true;
        r.guard->startFailed();
        r.advance(12s);
        EXPECT_EQ(r.shows(), 0);
        r.quiet = false;
        r.advance(3s);  // the same 5 s pause again
        EXPECT_EQ(r.shows(), 1);
    }
    {
        SCOPED_TRACE("cerrado");
        guardRig r;
        r.guard->startFailed();
        r.guard->close();
        r.guard->startFailed();
        r.advance(1h);
        r.guard->show();
        r.runTasks();
        EXPECT_EQ(r.shows(), 0);
        EXPECT_EQ(r.questions, 0);
        EXPECT_EQ(r.downs, std::vector<bool>{true});
        EXPECT_EQ(r.win->closes, 1);
    }
    {
        SCOPED_TRACE("a pedido");
        guardRig r;
        r.answer = true;
        r.guard->startFailed();
        r.guard->show();
        r.runTasks();
        EXPECT_EQ(r.shows(), 1);
        r.advance(1h);
        EXPECT_EQ(r.shows(), 1);
    }
}

TEST(WindowGuard, TheQuestionSaysTheStateAndThatTheWindowCouldNotOpen) {
    status s;
    s.State = statePairing;
    s.PairCode = "AB-12";
    EXPECT_EQ(windowDownQuestion(s),
              "Veltrano AC: Esperando vinculación: AB-12\n\nNo se pudo abrir la ventana de Veltrano AC. El anticheat "
              "sigue funcionando desde la bandeja.\n\n¿Querés intentar abrirla de nuevo?");
}

class pairingAgent : public agentControl {
public:
    status snapshot() const override { return st; }
    void unlink() override {}
    void retryNow() override {}
    status st;
};

TEST(WindowGuard, TheTrayPresentsTheCodeWhileTheWindowIsDownAndClosesItWhenTheWindowTakesOver) {
    trayRig tray;
    tray.start();
    auto win = std::make_shared<fakeWindow>();
    appUI bridge("http://web.test/", "0.1.0", tray.st);
    bridge.setTray(&tray.tray);
    bridge.setWindow(win);
    pairingAgent agent;
    agent.st.State = statePairing;
    agent.st.PairCode = "AB-1";
    agent.st.PairURL = "http://web.test/ac/vincular?code=AB-1";
    bridge.setAgent(&agent);
    bridge.setStatus(agent.st);
    bridge.showPairCode(agent.st.PairCode, agent.st.PairURL);
    EXPECT_EQ(win->shows, 1);

    // The window could not show it: the code the agent has now, in the browser and a box.
    bridge.windowDown(true);
    EXPECT_EQ(tray.sh.openedNow(), std::vector<std::string>{agent.st.PairURL});
    ASSERT_TRUE(eventually([&] { return tray.sh.boxesNow().size() == 1; }));
    auto box = tray.sh.boxesNow()[0];
    EXPECT_EQ(box->textNow(), "Veltrano AC|" + pairCodeMessage("AB-1", agent.st.PairURL));
    // A renewed code: the same box, no window.
    bridge.showPairCode("AB-2", "http://web.test/ac/vincular?code=AB-2");
    EXPECT_EQ(box->textNow(), "Veltrano AC|" + pairCodeMessage("AB-2", "http://web.test/ac/vincular?code=AB-2"));
    EXPECT_EQ(win->shows, 1);
    EXPECT_EQ(tray.sh.boxesNow().size(), 1u);

    // The window took over: the box closes, later codes stay on the page.
    bridge.windowDown(false);
    EXPECT_FALSE(box->isOpen());
    bridge.showPairCode("AB-3", "http://web.test/ac/vincular?code=AB-3");
    EXPECT_EQ(win->shows, 1);
    EXPECT_EQ(tray.sh.boxesNow().size(), 1u);
    EXPECT_EQ(tray.sh.openedNow().size(), 1u);

    // Down again in the same pairing: the code is presented anew, in one new box.
    agent.st.PairCode = "AB-3";
    agent.st.PairURL = "http://web.test/ac/vincular?code=AB-3";
    bridge.windowDown(true);
    ASSERT_TRUE(eventually([&] { return tray.sh.boxesNow().size() == 2; }));
    EXPECT_EQ(tray.sh.boxesNow()[1]->textNow(), "Veltrano AC|" + pairCodeMessage("AB-3", agent.st.PairURL));
    EXPECT_EQ(tray.sh.openedNow().back(), agent.st.PairURL);
}

}  // namespace
}  // namespace vt
