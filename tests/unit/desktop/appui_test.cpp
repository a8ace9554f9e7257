// The bridge between agent and interface: the page's commands, the pushed state and the
// routing of statuses and pairing codes, against fakes of the window, the agent and the
// system, with a real trayUI over a fake facility.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "base/settings.hpp"
#include "desktop/appui.hpp"
#include "desktop/fullscreen_windows.hpp"
#include "desktop_fakes.hpp"

namespace vt {
namespace {

using namespace vt::testing;

// Holds the status a test gives it and counts the calls it gets. `mu` guards `st` and the hook,
// because a test can replace the status through set() while a snapshot() is still on its way back
// to the caller.
class fakeAgent : public agentControl {
public:
    // `duringSnapshot` runs once, after the snapshot was taken and before it is returned.
    status snapshot() const override {
        status copy;
        std::function<void()> hook;
        {
            std::lock_guard lk(mu);
            copy = st;
            // The exchange empties the hook under the lock, so a later snapshot, or one taken from
            // inside the hook, does not run it again.
            hook = std::exchange(duringSnapshot, nullptr);
        }
        // Runs after the lock is released: the hook may call set(), which takes the same
        // non-recursive mutex. The caller still gets `copy`, by then possibly older than `st`.
        if (hook) hook();
        return copy;
    }
    void unlink() override { ++unlinks; }
    void retryNow() override { ++retries; }
    void set(const status& s) {
        std::lock_guard lk(mu);
        st = s;
    }
    // Mutable, like the hook below, because snapshot() is const and yet has to lock and to clear
    // the hook.
    mutable std::mutex mu;
    status st;
    mutable std::function<void()> duringSnapshot;
    int unlinks = 0;
    int retries = 0;
};

// A bridge wired to a started tray over fakes. `tray` is declared before `bridge` because members
// are built in declaration order and the bridge's constructor takes `tray.st`. `win` exists even
// when it is not handed to the bridge, so a test without a window can still check that nothing
// reached it. The agent is not connected here; each test that needs one calls setAgent().
struct bridgeRig {
    explicit bridgeRig(bool withWindow = true) : bridge("http://web.test/", "0.1.0", tray.st) {
        tray.start();
        bridge.setTray(&tray.tray);
        if (withWindow) bridge.setWindow(win);
    }
    trayRig tray;
    std::shared_ptr<fakeWindow> win = std::make_shared<fakeWindow>();
    appUI bridge;
    fakeAgent agent;
};

// Runs every row on a rig of its own with one handle() call, then compares all that the command
// could have touched. Fields left at their defaults are checked too: a row that gives only a name
// and a command claims that nothing was opened, pushed, unlinked, retried or logged.
TEST(Bridge, EveryCommand) {
    const std::string dir = fakeState().dir;
    struct row {
        std::string name;
        windowCmd cmd;
        bool withAgent = true;
        // Goes into the agent's snapshot, which is where "openPairPage" has to find its address.
        std::string pairURL;
        bool failSet = false;
        std::string noDir;  // "x": no state folder
        std::vector<std::string> opened;
        int pushes = 0;
        int unlinks = 0;
        std::string log;  // the one expected line, or none
        // What the tray's autostart item and the pushed state must show afterwards; only read for
        // "setAutostart".
        bool mark = false;
        int retries = 0;
    };
    // The values are positional, so a new field belongs at the end of `row` or every longer row
    // shifts. "setAutostart falla" reads: the write fails, nothing opens, one push, no unlink, one
    // log line, mark off. The push is expected even on failure, since it is what tells the page
    // that the switch did not move.
    const row rows[] = {
        {"retry", {"retry"}, true, "", false, "", {}, 0, 0, "", false, 1},
        {"retry sin agente", {"retry"}, false},
        {"ready", {"ready"}, true, "", false, "", {}, 1},
        {"ready sin agente", {"ready"}, false},
        {"unlink", {"unlink"}, true, "", false, "", {}, 0, 1},
        {"unlink sin agente", {"unlink"}, false},
        {"openWeb", {"openWeb"}, true, "", false, "", {"http://web.test/"}},
        {"openLogs", {"openLogs"}, true, "", false, "", {dir}},
        {"openLogs sin carpeta", {"openLogs"}, true, "", false, "x"},
        {"openDiscord", {"openDiscord"}, true, "", false, "", {supportChatURL}},
        {"openLicenses", {"openLicenses"}, true, "", false, "", {dir + "\\THIRD_PARTY_NOTICES.txt"}},
        {"openPairPage",
         {"openPairPage"},
         true,
         "http://web.test/ac/vincular?code=A",
         false,
         "",
         {"http://web.test/ac/vincular?code=A"}},
        {"openPairPage sin URL", {"openPairPage"}},
        {"openPairPage sin agente", {"openPairPage"}, false, "http://web.test/ac/vincular?code=A"},
        {"setAutostart", {"setAutostart", true}, true, "", false, "", {}, 1, 0, "", true},
        {"setAutostart falla",
         {"setAutostart", true},
         true,
         "",
         true,
         "",
         {},
         1,
         0,
         "inicio con Windows: acceso denegado",
         false},
        {"openSecurity coreisolation",
         {"openSecurity", false, "coreisolation"},
         true,
         "",
         false,
         "",
         {"windowsdefender://coreisolation"}},
        {"openSecurity devicesecurity",
         {"openSecurity", false, "devicesecurity"},
         true,
         "",
         false,
         "",
         {"windowsdefender://devicesecurity"}},
        // The page names a page; an address, another case or another name opens nothing.
        {"openSecurity con dirección", {"openSecurity", false, "windowsdefender://coreisolation"}},
        {"openSecurity ms-settings", {"openSecurity", false, "ms-settings:windowsdefender"}},
        {"openSecurity archivo", {"openSecurity", false, "C:\\Windows\\notepad.exe"}},
        {"openSecurity mayúsculas", {"openSecurity", false, "CoreIsolation"}},
        {"openSecurity sin clave", {"openSecurity"}},
        {"openReport sin visor", {"openReport"}},
        {"copy", {"copy", false, "AB-12"}},
        {"mayúsculas", {"Ready"}},
        {"vacío", {""}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Created before the rig, so that a line logged while the rig is set up also counts
        // against the row.
        logCapture logs;
        bridgeRig b;
        // Filled in even when the agent is not connected: "openPairPage sin agente" has an address
        // in `b.agent`, but the bridge cannot reach it and must open nothing.
        b.agent.st.PairURL = r.pairURL;
        b.tray.st.failSet = r.failSet;
        if (!r.noDir.empty()) b.tray.st.dir.clear();
        if (r.withAgent) b.bridge.setAgent(&b.agent);
        b.bridge.handle(r.cmd);
        EXPECT_EQ(b.tray.sh.openedNow(), r.opened);
        EXPECT_EQ(b.win->pushes.size(), static_cast<std::size_t>(r.pushes));
        EXPECT_EQ(b.agent.unlinks, r.unlinks);
        EXPECT_EQ(b.agent.retries, r.retries);
        auto lines = logs.lines();
        if (r.log.empty()) {
            // lines[0] is only evaluated when the expectation fails, that is, when there is at
            // least one line; with an empty list it is never touched.
            EXPECT_TRUE(lines.empty()) << lines[0];
        } else {
            // Has to be an ASSERT: the next line indexes lines[0], which needs the one line to
            // exist.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(r.log), std::string::npos) << lines[0];
        }
        if (r.cmd.Cmd == "setAutostart") {
            // The tray and the page show what is really registered.
            EXPECT_EQ(b.tray.fac.item("Iniciar con Windows").checked, r.mark);
            ASSERT_FALSE(b.win->pushes.empty());
            EXPECT_NE(b.win->pushes.back().find(r.mark ? "\"autostart\":true" : "\"autostart\":false"),
                      std::string::npos);
        }
    }
}

// "openReport" hands the work to the viewer set at composition, with or without an agent, and
// opens nothing through the shell itself.
TEST(Bridge, OpenReportShowsTheSavedCopy) {
    // The second command carries a value and a text that must make no difference: the viewer takes
    // no arguments, so both calls just raise `shown`, to 2, and the path is never opened.
    for (bool withAgent : {true, false}) {
        bridgeRig b;
        int shown = 0;
        b.bridge.setReportViewer([&] { ++shown; });
        if (withAgent) b.bridge.setAgent(&b.agent);
        b.bridge.handle({"openReport"});
        b.bridge.handle({"openReport", true, "C:\\otro.txt"});
        EXPECT_EQ(shown, 2);
        EXPECT_TRUE(b.tray.sh.openedNow().empty());
        EXPECT_TRUE(b.win->pushes.empty());
    }
}

// Calls pushState() directly, with neither agent nor updater, so the fields they would feed show
// their defaults. The first push is compared whole, which fixes the names, order and defaults of
// all fields; the next two only look for the parts that changed.
TEST(Bridge, PushedStateFields) {
    bridgeRig b;
    b.tray.st.autostart = true;
    status s;
    s.State = statePairing;
    s.PairCode = "AB-12";
    s.PairURL = "http://web.test/ac/vincular?code=AB-12";
    s.LastError = "sin red";
    b.bridge.pushState(s);
    // The same `s` is changed and pushed again, so whatever is not set here carries over from the
    // previous push.
    s.State = stateActive;
    s.GameRunning = true;
    s.Linked = true;
    // 999,900 microseconds are 999.9 ms; the page must get 999, so the time is cut down to whole
    // milliseconds and not rounded to 1000.
    s.LastBeat = timePoint{} + std::chrono::microseconds(999'900);
    // Only some fields of the report are filled: the driver count arrives as 12 while the process
    // and module counts stay at -1, "not known". Likewise a TPM2 of false becomes "off", unlike an
    // unset one, which is "unknown" in the first push.
    s.LastReport = {.At = timePoint{} + std::chrono::milliseconds(1'700'000'000'500),
                    .Checks = {"drivers"},
                    .CopyKept = true,
                    .Drivers = 12,
                    .System = {.TPM2 = false}};
    b.bridge.pushState(s);
    // A number cast into the enum: the page must still get a state name it can show, here
    // "starting".
    s.State = static_cast<agentState>(7);
    s.LastBeat = timePoint{} + std::chrono::milliseconds(1'700'000'000'123);
    b.bridge.pushState(s);
    ASSERT_EQ(b.win->pushes.size(), 3u);
    // Compared as one exact string, so a field added to the pushed state, moved or renamed has to
    // be changed here as well. Times that were never set are 0, counts without a report are -1 and
    // system checks without an answer are "unknown".
    EXPECT_EQ(
        b.win->pushes[0],
        R"({"state":"pairing","pairCode":"AB-12","pairUrl":"http://web.test/ac/vincular?code=AB-12",)"
        R"("gameRunning":false,"lastError":"sin red","lastBeat":0,"version":"0.1.0","autostart":true,)"
        R"("linked":false,"webBase":"http://web.test/","errorKind":"","nextTry":0,"lastContact":0,"pairReason":"",)"
        R"("outdated":false,"update":"idle","updateOffer":"","updateResult":"","updateFailure":"","updateChecked":0,"selfUpdate":false,)"
        R"("notify":true,"lastReport":0,"reportCopy":false,"reportChecks":[],"reportOtherChecks":0,"reportProcesses":-1,"reportModules":-1,)"
        R"("reportDrivers":-1,"reportInputDevices":-1,"reportFindings":-1,"sysTestSigning":"unknown",)"
        R"("sysHvci":"unknown","sysSecureBoot":"unknown","sysKernelDebugger":"unknown","sysGameDebugger":"unknown",)"
        R"("sysTpm2":"unknown","sysKernelDma":"unknown","sysDriverBlocklist":"unknown",)"
        R"("language":"auto","lang":"es-AR"})");
    EXPECT_NE(b.win->pushes[1].find(R"("state":"active")"), std::string::npos);
    EXPECT_NE(b.win->pushes[1].find(R"("gameRunning":true)"), std::string::npos);
    // The comma after 999 matters: without it the search would also accept a longer number
    // starting with 999.
    EXPECT_NE(b.win->pushes[1].find(R"("lastBeat":999,)"), std::string::npos);
    EXPECT_NE(b.win->pushes[1].find(R"("linked":true)"), std::string::npos);
    EXPECT_NE(
        b.win->pushes[1].find(R"("lastReport":1700000000500,"reportCopy":true,"reportChecks":["drivers"],)"
                              R"("reportOtherChecks":0,"reportProcesses":-1,"reportModules":-1,"reportDrivers":12,)"),
        std::string::npos);
    EXPECT_NE(b.win->pushes[1].find(R"("sysTpm2":"off",)"), std::string::npos);
    EXPECT_NE(b.win->pushes[2].find(R"("state":"starting")"), std::string::npos);
    EXPECT_NE(b.win->pushes[2].find(R"("lastBeat":1700000000123,)"), std::string::npos);
}

// The "Avisos" switch: the page's command changes the setting and the next state says it;
// the bridge hands statuses, the updater's changes and the window's close to the notifier.
TEST(Bridge, NotifySwitchAndNotifier) {
    bridgeRig b;
    memoryPrefs prefs;
    // The notifier's clock returns this one value for the whole test, so no time passes for it
    // between the steps.
    auto now = std::chrono::steady_clock::now();
    // Notices and wakes both go through the tray's fake facility, which is why the test can read
    // them back with notesNow() and takeWake(). `prefs` is the same object later given to the
    // bridge, so the switch changed by a command is the one the notifier goes by.
    notifier n({.show = [&](const notice& x) { b.tray.fac.notify(x.Title, x.Text); },
                .wakeAfter = [&](std::chrono::milliseconds d,
                                 std::function<void()> f) { return b.tray.fac.runAfter(d, std::move(f)); },
                .now = [&] { return now; }},
               prefs);
    b.bridge.setAgent(&b.agent);
    // Without settings the switch shows on.
    b.bridge.handle({.Cmd = "setNotify", .Value = false});
    ASSERT_EQ(b.win->pushes.size(), 1u);
    EXPECT_NE(b.win->pushes.back().find(R"("selfUpdate":false,"notify":true,"lastReport")"), std::string::npos);

    b.bridge.setPrefs(&prefs);
    b.bridge.setNotifier(&n);
    struct row {
        bool value;
        std::string pushed;
    };
    // The last row leaves the switch off on purpose; the closes checked below start from there.
    for (const row& r :
         {row{false, R"("notify":false,)"}, row{true, R"("notify":true,)"}, row{false, R"("notify":false,)"}}) {
        const std::size_t before = b.win->pushes.size();
        b.bridge.handle({.Cmd = "setNotify", .Value = r.value});
        EXPECT_EQ(prefs.get().Notify, r.value);
        ASSERT_EQ(b.win->pushes.size(), before + 1);
        EXPECT_NE(b.win->pushes.back().find(r.pushed), std::string::npos) << b.win->pushes.back();
    }
    // Off: the first close tells nothing and is not spent.
    b.bridge.windowClosed();
    EXPECT_EQ(b.tray.fac.notesNow(), std::vector<std::string>{});
    EXPECT_FALSE(prefs.get().CloseHintShown);
    b.bridge.handle({.Cmd = "setNotify", .Value = true});
    // Two closes, one notice: the first one shows the hint and sets CloseHintShown, which keeps
    // the second quiet. The close made while the switch was off did not use it up.
    b.bridge.windowClosed();
    b.bridge.windowClosed();
    const notice hint = firstCloseNotice();
    EXPECT_EQ(b.tray.fac.notesNow(), std::vector<std::string>{hint.Title + "|" + hint.Text});
    EXPECT_TRUE(prefs.get().CloseHintShown);

    // Statuses reach it: a change waits for the wake of the tray's loop.
    status s;
    s.Linked = true;
    // The first status gives the notifier something to compare with; the second differs from it in
    // State, and that change is what must ask for a wake.
    b.bridge.setStatus(s);
    s.State = stateActive;
    b.bridge.setStatus(s);
    EXPECT_TRUE(b.tray.fac.takeWake());
}

// Records each request for a check with its urgency and lets a test change the updater's state as
// the real one would, by storing it and then telling the listener.
class fakeUpdater : public updateControl {
public:
    updateState state() const override {
        std::lock_guard lk(mu);
        return st;
    }
    bool checkNow(bool urgent) override {
        std::lock_guard lk(mu);
        asks.push_back(urgent);
        return true;
    }
    void setListener(std::function<void()> f) override { listener = std::move(f); }
    void set(updateState s) {
        {
            std::lock_guard lk(mu);
            st = std::move(s);
        }
        // Called after `mu` is released: the listener makes the bridge push a new state, for which
        // it reads state(), and that takes the same mutex.
        if (listener) listener();
    }
    mutable std::mutex mu;
    updateState st;
    std::vector<bool> asks;
    std::function<void()> listener;
};

TEST(Bridge, UpdateCommands) {
    const std::string page = "http://web.test/descargas/ac/";
    struct row {
        std::string name;
        std::string cmd;
        int updater;  // 0 none, 1 a copy that updates itself, 2 one that does not
        std::vector<bool> asks;
        std::vector<std::string> opened;
    };
    // An updater that can update gets "updateNow" as an urgent check (true) and "checkUpdates" as
    // an ordinary one (false). When it cannot, or there is none, "updateNow" falls back to opening
    // the download page, while "checkUpdates" does nothing at all.
    const row rows[] = {
        {"updateNow", "updateNow", 1, {true}, {}},
        {"checkUpdates", "checkUpdates", 1, {false}, {}},
        {"openDownload", "openDownload", 1, {}, {page}},
        {"updateNow, copia no instalada", "updateNow", 2, {}, {page}},
        {"checkUpdates, copia no instalada", "checkUpdates", 2, {}, {}},
        {"openDownload, copia no instalada", "openDownload", 2, {}, {page}},
        {"updateNow sin actualizador", "updateNow", 0, {}, {page}},
        {"checkUpdates sin actualizador", "checkUpdates", 0, {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bridgeRig b;
        fakeUpdater u;
        u.st.CanUpdate = r.updater == 1;
        // With 0 the fake is left unconnected; its `asks` stays empty and only the opened pages
        // tell the rows apart.
        if (r.updater) b.bridge.setUpdater(&u);
        b.bridge.handle({r.cmd});
        EXPECT_EQ(u.asks, r.asks);
        EXPECT_EQ(b.tray.sh.openedNow(), r.opened);
    }
}

// Walks an outdated, offline agent through an update and checks after each change that the page
// gets exactly one push and the tray the right text. While downloading or installing the tray
// speaks of the update; while checking, or after a failure, it goes back to the agent's own
// status.
TEST(Bridge, UpdaterChangesPushTheStateAndTellTheTray) {
    bridgeRig b;
    fakeAgent agent;
    agent.st.State = stateOffline;
    agent.st.LastError = "latido: " + errOutdated.message();
    agent.st.Kind = errorKind::outdated;
    b.bridge.setAgent(&agent);
    fakeUpdater u;
    b.bridge.setUpdater(&u);
    // Every later step depends on this: u.set() skips a missing listener without complaint, and
    // the rows would then fail for a less obvious reason.
    ASSERT_TRUE(u.listener);
    b.bridge.setStatus(agent.st);
    // The menu's status line before any update runs, kept to be compared in the rows where the
    // tray must not mention the update.
    const std::string offline = b.tray.fac.item("Hay que actualizar").title;

    struct row {
        updateState st;
        std::string pushed;  // a part of the pushed viewState
        bool trayUpdating;
    };
    const row rows[] = {
        {{.Phase = updatePhase::checking, .CanUpdate = true}, R"("outdated":true,"update":"checking",)", false},
        {{.Phase = updatePhase::downloading, .Offered = "0.2.0", .CanUpdate = true},
         R"("update":"downloading","updateOffer":"0.2.0",)",
         true},
        {{.Phase = updatePhase::installing, .Offered = "0.2.0", .CanUpdate = true}, R"("update":"installing",)", true},
        {{.Result = updateResult::failed, .Failure = "Se cortó la descarga.", .CanUpdate = true},
         R"("update":"idle","updateOffer":"","updateResult":"failed","updateFailure":"Se cortó la descarga.","updateChecked":0,)"
         R"("selfUpdate":true,)",
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pushed);
        const std::size_t before = b.win->pushes.size();
        u.set(r.st);
        ASSERT_EQ(b.win->pushes.size(), before + 1);
        EXPECT_NE(b.win->pushes.back().find(r.pushed), std::string::npos) << b.win->pushes.back();
        const std::string want = r.trayUpdating ? "Actualizando Veltrano AC…" : offline;
        // The menu may change a little after the push, so it is polled. The status line is found
        // as the first disabled item with an id of 0 or more; the lock is taken anew on each try,
        // leaving the tray free to change the items in between.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lk(b.tray.fac.mu);
            for (const auto& i : b.tray.fac.items)
                if (i.id >= 0 && i.disabled) return i.title == want;
            return false;
        }));
        // Locked only once the polling is over, as its predicate takes this same mutex.
        std::lock_guard lk(b.tray.fac.mu);
        EXPECT_EQ(b.tray.fac.tooltip, r.trayUpdating ? want : trayTooltip(agent.st));
    }
}

TEST(Bridge, StatusesAndPairingCodesWithAndWithoutWindow) {
    for (bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow ? "con ventana" : "sin ventana");
        bridgeRig b(withWindow);
        status s;
        s.State = stateOffline;
        b.bridge.setStatus(s);
        EXPECT_EQ(b.tray.fac.item("Sin conexión").title, "Sin conexión con Veltrano");
        EXPECT_EQ(b.win->pushes.size(), withWindow ? 1u : 0u);

        // With a window the code brings it up and the browser stays closed. Without one the
        // pairing address is opened through the shell and a message box appears; the box is waited
        // for, since it need not be there when the call returns.
        b.bridge.showPairCode("AB-12", "http://web.test/ac/vincular?code=AB-12");
        EXPECT_EQ(b.win->shows, withWindow ? 1 : 0);
        if (withWindow) {
            EXPECT_TRUE(b.tray.sh.openedNow().empty());
        } else {
            EXPECT_EQ(b.tray.sh.openedNow(), std::vector<std::string>{"http://web.test/ac/vincular?code=AB-12"});
            EXPECT_TRUE(eventually([&] { return b.tray.sh.boxesNow().size() == 1; }));
        }
    }
}

TEST(Bridge, APairingCodeShowsTheWindowOncePerPairingAndNeverOverAFullScreenProgram) {
    // Steps: "code" a code from the agent (first or renewed), "linked" a status of a linked PC,
    // "offline" a failure while still unlinked, "fs"/"nofs" a full-screen program starts/ends.
    struct row {
        const char* name;
        std::vector<std::string> steps;
        int shows;
    };
    // In "otra vinculación tras vincular" the first code shows the window, the second is a
    // renewal, "linked" ends that pairing and the third code shows it again: 2. In the row that
    // leaves full screen, the code held back does not use up the pairing's one showing, so the
    // first code after "nofs" shows the window and the next does not: 1.
    const row rows[] = {
        {"el primer código", {"code"}, 1},
        {"los códigos renovados no", {"code", "code", "code"}, 1},
        {"un corte de red no empieza otra vinculación", {"code", "offline", "code"}, 1},
        {"otra vinculación tras vincular", {"code", "code", "linked", "code", "code"}, 2},
        {"pantalla completa", {"fs", "code", "code"}, 0},
        {"al salir de la pantalla completa, el código siguiente", {"fs", "code", "nofs", "code", "code"}, 1},
        {"pantalla completa tras mostrarla", {"code", "linked", "fs", "code"}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bridgeRig b;
        std::atomic<bool> fullScreen{false};
        b.bridge.setFullScreenCheck([&] { return fullScreen.load(); });
        int n = 0;
        for (const auto& step : r.steps) {
            status s;
            if (step == "code") {
                // Each code differs from the one before, as a renewed code does, so the window
                // must stay down because the pairing is the same and not because the text is.
                const std::string code = "AB-" + std::to_string(++n);
                s.State = statePairing;
                s.PairCode = code;
                s.PairURL = "http://web.test/ac/vincular?code=" + code;
                // The status goes first and the code after it, and only the status pushes to the
                // page: the count below allows one push for each "code", "linked" and "offline"
                // step.
                b.bridge.setStatus(s);
                b.bridge.showPairCode(s.PairCode, s.PairURL);
            } else if (step == "linked") {
                s.State = stateActive;
                s.Linked = true;
                b.bridge.setStatus(s);
            } else if (step == "offline") {
                s.State = stateOffline;
                b.bridge.setStatus(s);
            } else {
                fullScreen = step == "fs";
            }
        }
        EXPECT_EQ(b.win->shows, r.shows);
        // Every code reaches the page and the tray, shown or not; none opens the browser.
        EXPECT_EQ(b.win->pushes.size(),
                  static_cast<std::size_t>(std::count_if(
                      r.steps.begin(), r.steps.end(), [](const std::string& x) { return x != "fs" && x != "nofs"; })));
        EXPECT_TRUE(b.tray.sh.openedNow().empty());
    }
}

TEST(Bridge, FullScreenStatesThatKeepTheWindowDown) {
    // Just three states keep the window down: busy, Direct3D full screen and presentation mode.
    // Quiet time and a running store app do not.
    const std::pair<QUERY_USER_NOTIFICATION_STATE, bool> rows[] = {
        {QUNS_NOT_PRESENT, false},
        {QUNS_BUSY, true},
        {QUNS_RUNNING_D3D_FULL_SCREEN, true},
        {QUNS_PRESENTATION_MODE, true},
        {QUNS_ACCEPTS_NOTIFICATIONS, false},
        {QUNS_QUIET_TIME, false},
        {QUNS_APP, false},
    };
    for (auto [state, blocks] : rows) EXPECT_EQ(blocksForeground(state), blocks) << state;
    // Wine's desktop runs no full-screen program.
    EXPECT_FALSE(fullScreenProgramRunning());
}

TEST(Bridge, ThePushedStateIsTheNewestWhateverTheOrder) {
    // The page's command takes the agent's snapshot; before it is pushed, the agent moves on
    // and pushes its newer status. The last state the window gets must be the newer one.
    for (const char* cmd : {"ready", "setAutostart"}) {
        SCOPED_TRACE(cmd);
        bridgeRig b;
        b.bridge.setAgent(&b.agent);
        status old;
        old.State = statePairing;
        old.PairCode = "OLD-1";
        status newer;
        newer.State = stateActive;
        newer.Linked = true;
        b.agent.set(old);
        // Fires inside the command's snapshot(), after OLD-1 was copied: "active" is stored and
        // pushed first, and then the command goes on with its stale copy. Pushing that copy as it
        // is would leave the window on the old pairing code.
        b.agent.duringSnapshot = [&] {
            runElsewhere([&] {
                b.agent.set(newer);  // the agent updates its snapshot, then hands it on
                b.bridge.setStatus(newer);
            });
        };
        b.bridge.handle({cmd, true});
        ASSERT_FALSE(b.win->pushes.empty());
        // Only the last push counts; how many came before it is left open.
        const std::string last = b.win->pushes.back();
        EXPECT_NE(last.find(R"("state":"active")"), std::string::npos) << last;
        EXPECT_EQ(last.find("OLD-1"), std::string::npos) << last;
    }
}

TEST(Bridge, TheTrayMarkAndThePageShowTheRegistryAfterChangesFromBothSides) {
    // Each row forces one order of a tray click and a page setAutostart; afterwards the mark
    // and the last pushed state say what is registered.
    struct row {
        const char* name;
        bool registered;  // at the start, with the mark showing it
        bool pageFirst;   // the page's change comes first and the click inside it
        bool wanted;      // the page's value
    };
    const row rows[] = {
        // Click: true is written; the page writes false before the click sets the mark.
        {"la página entre la escritura y la marca del clic", false, false, false},
        // Page: true is written and read; the click writes false before the page sets the mark.
        {"el clic entre la lectura y la marca de la página", true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bridgeRig b;
        b.bridge.setAgent(&b.agent);
        b.tray.st.autostart = r.registered;
        // Brings the mark in line with the value just written into the fake; a click asks for the
        // opposite of the mark, so it has to start out right.
        b.tray.tray.syncAutostart();
        ASSERT_EQ(b.tray.fac.item("Iniciar con Windows").checked, r.registered);
        // Lets a tray click reach the page too; without it the last pushed state could not follow
        // a change made from the menu.
        b.tray.tray.onAutostart = [&] { b.bridge.pushNow(); };
        auto page = [&] { b.bridge.handle({"setAutostart", r.wanted}); };
        auto click = [&] { b.tray.fac.click("Iniciar con Windows"); };
        if (!r.pageFirst) {
            b.tray.st.afterSet = [&] { runElsewhere(page); };
            click();
        } else {
            // The read hook is only set once the write has happened, so that an earlier read
            // cannot set it off. The click then lands between the page's read of true and its
            // marking of the item; it finds the mark on and writes false.
            b.tray.st.afterSet = [&] { b.tray.st.afterRead = [&] { runElsewhere(click); }; };
            page();
        }
        // Two writes, one from each side, show that the inner change ran, and ran once.
        ASSERT_EQ(b.tray.st.setCalls.size(), 2u);
        const bool reg = b.tray.st.registered();
        // The inner change writes last and so decides: the click's false in the page-first row,
        // the page's `wanted` in the other. Both rows end unregistered, although the outer change
        // wrote true.
        EXPECT_EQ(reg, r.pageFirst ? false : r.wanted) << "the forced order did not happen";
        EXPECT_EQ(b.tray.fac.item("Iniciar con Windows").checked, reg);
        ASSERT_FALSE(b.win->pushes.empty());
        EXPECT_NE(b.win->pushes.back().find(reg ? "\"autostart\":true" : "\"autostart\":false"), std::string::npos);
    }
}

// What the screen saw of the game (the game watch) goes to the page and the tray at once and
// holds against the statuses of older heartbeats; a newer heartbeat's process list decides
// once the watched game has ended (a game that shows no window yet).
TEST(Bridge, TheGameOnScreenBetweenHeartbeats) {
    bridgeRig b;
    b.bridge.setAgent(&b.agent);
    const timePoint t0 = timePoint{} + std::chrono::seconds(1700000000);
    // Builds the status of a linked, active PC whose last heartbeat was `at` seconds after t0;
    // these seconds are what the bridge weighs against the times of the screen's news.
    auto beat = [&](bool game, int at) {
        status s;
        s.State = stateActive;
        s.Linked = true;
        s.GameRunning = game;
        s.LastBeat = t0 + std::chrono::seconds(at);
        return s;
    };
    // The steps build on each other and must stay in order. The window ends at second 2: the
    // heartbeat of second 1 saw the game but is older, so the page keeps showing it closed, while
    // the heartbeat of second 3 is newer and opens it again.
    const struct {
        const char* step;
        std::function<void()> act;
        bool shown;
    } steps[] = {
        {"heartbeat without the game",
         [&] {
             b.agent.set(beat(false, 0));
             b.bridge.setStatus(beat(false, 0));
         },
         false},
        {"its window comes", [&] { b.bridge.setScreenGame(true, t0 + std::chrono::seconds(1)); }, true},
        {"a status of the same heartbeat", [&] { b.bridge.setStatus(beat(false, 0)); }, true},
        {"it ends", [&] { b.bridge.setScreenGame(false, t0 + std::chrono::seconds(2)); }, false},
        {"an older heartbeat that saw it", [&] { b.bridge.setStatus(beat(true, 1)); }, false},
        {"a newer heartbeat that sees a game", [&] { b.bridge.setStatus(beat(true, 3)); }, true},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.step);
        st.act();
        ASSERT_FALSE(b.win->pushes.empty());
        EXPECT_NE(b.win->pushes.back().find(st.shown ? R"("gameRunning":true)" : R"("gameRunning":false)"),
                  std::string::npos)
            << b.win->pushes.back();
        // The page's push is checked at once, the tooltip is polled, because the tray may catch up
        // a moment later.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lk(b.tray.fac.mu);
            return b.tray.fac.tooltip == (st.shown ? "Veltrano AC: Protegido · CS2 abierto" : "Veltrano AC: Protegido");
        }));
    }
}

// "setLanguage": a choice is kept in the settings and applied at once: the tray says its menu
// and tooltip in the catalog it resolves to and the next state carries the choice and the
// catalog last; anything else is refused with one log line and changes nothing.
TEST(Bridge, SetLanguageKeepsAndAppliesTheChoice) {
    struct row {
        std::string text;
        bool taken;
        std::string quitItem;  // the menu's quit item afterwards
        std::string pushedTail;
    };
    // Windows says pt-BR in this test: "auto" resolves to it.
    const row rows[] = {
        {"en", true, "Quit", R"(,"language":"en","lang":"en"})"},
        {"pt-BR", true, "Sair", R"(,"language":"pt-BR","lang":"pt-BR"})"},
        {"es-AR", true, "Salir", R"(,"language":"es-AR","lang":"es-AR"})"},
        {"auto", true, "Sair", R"(,"language":"auto","lang":"pt-BR"})"},
        {"fr", false, "", ""},
        {"EN", false, "", ""},
        {"", false, "", ""},
        {"pt-BR\n", false, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        logCapture logs;
        bridgeRig b;
        memoryPrefs prefs;
        // Set directly in the fake and not through a write, so `writes` stays at 0 and a refused
        // choice can be shown to have saved nothing.
        prefs.p.Language = "es-AR";
        b.bridge.setPrefs(&prefs);
        b.bridge.setAgent(&b.agent);
        std::vector<std::string> applied;
        // Notes the choice as it was given, "auto" included, and switches the current language to
        // the catalog it resolves to. The bridge has to call this before it relabels the tray and
        // pushes, or both would still speak the old language.
        b.bridge.setLanguageApplier([&](std::string_view choice) {
            applied.emplace_back(choice);
            setCurrentLang(resolveLanguage(choice, "pt-BR"));
        });
        b.bridge.handle({.Cmd = "setLanguage", .Text = r.text});
        if (r.taken) {
            EXPECT_EQ(prefs.get().Language, r.text);
            EXPECT_EQ(applied, std::vector<std::string>{r.text});
            EXPECT_EQ(b.tray.fac.items.back().title, r.quitItem);
            ASSERT_EQ(b.win->pushes.size(), 1u);
            const std::string& pushed = b.win->pushes.back();
            // The expected tail runs up to the closing brace, which proves that the choice and the
            // catalog are the last two fields.
            EXPECT_EQ(pushed.substr(pushed.size() - r.pushedTail.size()), r.pushedTail);
            EXPECT_TRUE(logs.lines().empty());
        } else {
            EXPECT_EQ(prefs.get().Language, "es-AR");
            EXPECT_EQ(prefs.writes, 0);
            EXPECT_TRUE(applied.empty());
            EXPECT_EQ(b.tray.fac.items.back().title, "Salir");
            EXPECT_TRUE(b.win->pushes.empty());
            ASSERT_EQ(logs.lines().size(), 1u);
            EXPECT_NE(logs.lines()[0].find("idioma no válido"), std::string::npos);
        }
        // The current language outlives the rig. Without this reset the "fr" row, which follows
        // "auto", would find "Sair" where it expects "Salir", and tests that look up menu items by
        // their Spanish titles would not find them.
        setCurrentLang(lang::esAR);
    }
}

}  // namespace
}  // namespace vt
