#include "desktop/desktop_windows.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "agent/agent.hpp"
#include "base/log.hpp"
#include "base/settings.hpp"
#include "base/sync_windows.hpp"
#include "base/thread.hpp"
#include "desktop/appui.hpp"
#include "desktop/fullscreen_windows.hpp"
#include "desktop/game_watch_windows.hpp"
#include "desktop/notify.hpp"
#include "desktop/tray/shell_windows.hpp"
#include "desktop/tray/tray.hpp"
#include "desktop/tray/tray_windows.hpp"
#include "desktop/link/uiproc_windows.hpp"
#include "desktop/window/window_windows.hpp"
#include "desktop/window_guard.hpp"
#include "inspect/scan_windows.hpp"
#include "lang/lang_windows.hpp"
#include "state/installed_windows.hpp"
#include "state/prefs_windows.hpp"
#include "update/updater.hpp"

namespace vt {

windowSeam defaultWindowSeam() {
    // The window runs in a process of its own (--ui), started on the first show.
    return {webviewAvailable, [](const std::string& webBase, bool debugUI, windowEvents ev) {
                auto link = newUIProcess(webBase, debugUI, std::move(ev.onCmd));
                link->setOnUserClose(std::move(ev.onClosed));
                link->setFailsafe(std::move(ev.onReady), std::move(ev.onFailed));
                return std::shared_ptr<windowHost>(std::move(link));
            }};
}

namespace {

// Runs `f` on a detached task whose failures end in a log line.
void detached(std::function<void()> f) {
    try {
        startDetached([f = std::move(f)] {
            try {
                f();
            } catch (const std::exception& e) {
                logf("ventana: %s", e.what());
            } catch (...) {
                logLine("ventana: error inesperado");
            }
        });
    } catch (const std::exception& e) {
        logf("ventana: %s", e.what());
    }
}

// The window link behind its fail-safe: while the window cannot show its page the bridge hands
// pairing codes to the tray, "Abrir Veltrano AC" asks whether to try again, and starts are
// retried with a growing pause. `control` is read when the player is asked (the agent is made
// after the window).
std::shared_ptr<windowHost> guardedWindow(const desktopOptions& o, const windowSeam& seam, appUI* bridge,
                                          const std::atomic<agentControl*>* control) {
    if (!seam.available || !seam.create || !seam.available()) return nullptr;
    // The guard is made after the link, whose events reach it through this slot.
    auto slot = std::make_shared<std::weak_ptr<windowGuard>>();
    auto guard = [slot] { return slot->lock(); };
    auto link = seam.create(o.webBase, o.debugUI,
                            {.onCmd = [bridge](const windowCmd& c) { bridge->handle(c); },
                             .onClosed = [bridge] { bridge->windowClosed(); },
                             .onReady =
                                 [guard] {
                                     if (auto g = guard()) g->pageReady();
                                 },
                             .onFailed =
                                 [guard] {
                                     if (auto g = guard()) g->startFailed();
                                 }});
    if (!link) return nullptr;
    windowGuardHooks hooks{.after =
                               [](std::chrono::milliseconds d, std::function<void()> f) {
                                   detached([d, f = std::move(f)] {
                                       std::this_thread::sleep_for(d);
                                       f();
                                   });
                               },
                           .spawn = detached,
                           .askRetry =
                               [control] {
                                   status s;
                                   if (agentControl* a = control->load()) s = a->snapshot();
                                   return winShell().ask("Veltrano AC", windowDownQuestion(s));
                               },
                           .quiet = fullScreenProgramRunning,
                           .onDown = [bridge](bool down) { bridge->windowDown(down); }};
    auto g = std::make_shared<windowGuard>(std::move(link), std::move(hooks));
    *slot = g;
    return g;
}

}  // namespace

int runDesktop(const desktopOptions& o, const windowSeam& seam) {
    localState& st = winLocalState();
    // The bridge and everything made below live until the process ends: the agent's task is
    // never joined (it may be inside a request when the user quits) and reaches the bridge and
    // the tray until the very end.
    auto* bridge = new appUI(o.webBase, version, st);
    bridge->setReportViewer(o.openReport);
    bridge->setFullScreenCheck(fullScreenProgramRunning);

    std::function<void()> openWindow;
    auto* control = new std::atomic<agentControl*>(nullptr);
    std::shared_ptr<windowHost> win = guardedWindow(o, seam, bridge, control);
    if (win) {
        bridge->setWindow(win);
        openWindow = [win] { win->show(); };
        if (o.watchShow) o.watchShow(openWindow);
    } else {
        logLine("sin WebView2: solo la bandeja");
    }

    // The installer's request to close is served by the tray's loop, on the main thread: it
    // closes the client as the quit item does. The note keeps the window as it is then, so
    // that the new version brings it back the same way.
    trayFacility* facility = nullptr;
    facility = newWinTray(
                   o.quitEvent,
                   [&facility, win, webBase = o.webBase, cancel = o.cancel, answer = o.answerQuit] {
                       const noteWindow w = !win || !win->open() ? noteWindow::closed
                                            : win->inFront()     ? noteWindow::front
                                                                 : noteWindow::behind;
                       const auto quit = [&] {
                           if (cancel) cancel();
                           facility->quit();
                       };
                       if (answer)
                           answer({.webBase = webBase, .console = false, .window = w}, quit);
                       else
                           quit();
                   },
                   // The game's start and end reach the page and the tray at once, not at the
                   // next heartbeat.
                   [bridge] {
                       (void)startGameWatch([bridge](bool running) {
                           bridge->setScreenGame(running, std::chrono::system_clock::now());
                       });
                   })
                   .release();
    auto* tray = new trayUI(*facility, winShell(), st, o.webBase, o.cancel, openWindow);
    tray->onAutostart = [b = bridge] { b->pushNow(); };
    bridge->setTray(tray);

    // Notifications through the tray's icon; the wait for a change to settle is a one-shot timer
    // of the tray's loop, armed only while a change waits.
    prefsStore* prefs = newStatePrefs().release();
    // Before the tray's loop builds the menu: every text of the tray is in the player's language.
    applyLanguageChoice(prefs->get().Language);
    bridge->setLanguageApplier(applyLanguageChoice);
    auto* notes =
        new notifier({.show = [facility](const notice& n) { facility->notify(n.Title, n.Text); },
                      .wakeAfter = [facility](std::chrono::milliseconds d,
                                              std::function<void()> f) { return facility->runAfter(d, std::move(f)); },
                      .now = [] { return std::chrono::steady_clock::now(); },
                      .fullScreen = fullScreenProgramRunning,
                      .windowInFront = [win] { return win && win->inFront(); }},
                     *prefs);
    bridge->setPrefs(prefs);
    tray->firstQuit = [prefs] {
        if (prefs->get().QuitAsked) return false;
        if (error e = prefs->update([](desktopPrefs& p) { p.QuitAsked = true; })) logf("%s", e.message().c_str());
        return true;
    };
    bridge->setNotifier(notes);

    auto* plat = new winPlatform();
    auto* up = new updater({.webBase = o.webBase,
                            .version = version,
                            .autostart = [&st] { return st.autostartEnabled(); },
                            .root = o.root,
                            .gameRunning = [plat] { return plat->game().running; }});
    bridge->setUpdater(up);
    auto* withUpdates = new updatingUI(bridge, *up);
    auto* a = newAgent(o.webBase, version, *plat, *o.store, withUpdates, o.reports, sleepCtxSRW, runningInstalledCopy)
                  .release();
    auto* ref = new agentRef(*a);
    bridge->setAgent(ref);
    control->store(ref);
    tray->onRetry = [a] { a->retryNow(); };
    startDetached([a, root = o.root] {
        try {
            a->run(root);
        } catch (const std::exception& e) {
            logf("agente: %s", e.what());
        } catch (...) {
            logLine("agente: error inesperado");
        }
    });

    if (win && o.windowBehind)
        win->showBehind();
    else if (openWindow && !o.background)
        openWindow();

    int code = 0;
    if (error e = tray->run()) {
        logf("%s", e.message().c_str());
        code = 1;
    }

    if (win) win->close();
    if (o.cancel) o.cancel();
    return code;
}

}  // namespace vt
