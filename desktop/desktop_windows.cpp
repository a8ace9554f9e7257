#include "desktop/desktop_windows.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "app/app_windows.hpp"
#include "app/installer.hpp"
#include "base/log.hpp"
#include "base/settings.hpp"
#include "base/thread.hpp"
#include "desktop/appui.hpp"
#include "desktop/fullscreen_windows.hpp"
#include "desktop/notify.hpp"
#include "desktop/prefs_windows.hpp"
#include "desktop/tray/png_windows.hpp"
#include "desktop/tray/shell_windows.hpp"
#include "desktop/tray/tray.hpp"
#include "desktop/tray/tray_windows.hpp"
#include "desktop/link/uiproc_windows.hpp"
#include "desktop/window/window_windows.hpp"
#include "inspect/scan_windows.hpp"
#include "update/updater.hpp"

namespace vt {

windowSeam defaultWindowSeam() {
    // The window runs in a process of its own (--ui), started on the first show.
    return {webviewAvailable,
            [](const std::string& webBase, bool debugUI, std::function<void(const windowCmd&)> onCmd,
               std::function<void()> onClosed) -> std::shared_ptr<windowHost> {
                auto link = newUIProcess(webBase, debugUI, std::move(onCmd));
                link->setOnUserClose(std::move(onClosed));
                return link;
            }};
}

int runDesktop(const desktopOptions& o, const windowSeam& seam) {
    localState& st = winLocalState();
    // The bridge and everything made below live until the process ends: the agent's task is
    // never joined (it may be inside a request when the user quits) and reaches the bridge and
    // the tray until the very end.
    auto* bridge = new appUI(o.webBase, version, st);
    bridge->setReportViewer(o.openReport);
    bridge->setFullScreenCheck(fullScreenProgramRunning);

    std::function<void()> openWindow;
    std::shared_ptr<windowHost> win;
    if (seam.available && seam.create && seam.available()) {
        win = seam.create(
            o.webBase, o.debugUI, [bridge](const windowCmd& c) { bridge->handle(c); },
            [bridge] { bridge->windowClosed(); });
    }
    if (win) {
        bridge->setWindow(win);
        openWindow = [win] { win->show(); };
        watchShowRequests(openWindow);
    } else {
        logLine("sin WebView2: solo la bandeja");
    }

    // The installer's request to close is served by the tray's loop, on the main thread: it
    // closes the client as the quit item does.
    trayFacility* facility = nullptr;
    const restartNote note{.webBase = o.webBase, .console = false};
    facility = newWinTray(createQuitEvent(), [&facility, note, cancel = o.cancel] {
                   answerQuitRequest(note, [&] {
                       if (cancel) cancel();
                       facility->quit();
                   });
               }).release();
    auto* tray = new trayUI(*facility, winShell(), st, wicPNG(), o.webBase, o.cancel, openWindow);
    tray->onAutostart = [b = bridge] { b->pushNow(); };
    bridge->setTray(tray);

    // Notifications through the tray's icon; the wait for a change to settle is a one-shot timer
    // of the tray's loop, armed only while a change waits.
    prefsStore* prefs = newStatePrefs().release();
    auto* notes =
        new notifier({.show = [facility](const notice& n) { facility->notify(n.Title, n.Text); },
                      .wakeAfter = [facility](std::chrono::milliseconds d,
                                              std::function<void()> f) { return facility->runAfter(d, std::move(f)); },
                      .now = [] { return std::chrono::steady_clock::now(); },
                      .fullScreen = fullScreenProgramRunning},
                     *prefs);
    bridge->setPrefs(prefs);
    bridge->setNotifier(notes);

    auto* plat = new winPlatform();
    auto* up =
        new updater({.webBase = o.webBase, .version = version, .autostart = [&st] { return st.autostartEnabled(); }});
    bridge->setUpdater(up);
    auto* withUpdates = new updatingUI(bridge, *up);
    auto* a = newAgent(o.webBase, version, *plat, *o.store, withUpdates, o.reports).release();
    auto* control = new agentRef(*a);
    bridge->setAgent(control);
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

    if (openWindow && !o.background) openWindow();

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
