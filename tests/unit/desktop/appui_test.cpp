// The bridge between agent and interface: the page's commands, the pushed state and the
// routing of statuses and pairing codes, against fakes of the window, the agent and the
// system, with a real trayUI over a fake facility.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "desktop/appui.hpp"
#include "desktop_fakes.hpp"

namespace vt {
namespace {

using namespace vt::testing;

class fakeAgent : public agentControl {
public:
    status snapshot() const override { return st; }
    void unlink() override { ++unlinks; }
    void retryNow() override { ++retries; }
    status st;
    int unlinks = 0;
    int retries = 0;
};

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

TEST(Bridge, EveryCommand) {
    const std::string dir = fakeState().dir;
    struct row {
        std::string name;
        windowCmd cmd;
        bool withAgent = true;
        std::string pairURL;
        bool failSet = false;
        std::string noDir;  // "x": no state folder
        std::vector<std::string> opened;
        int pushes = 0;
        int unlinks = 0;
        std::string log;  // the one expected line, or none
        bool mark = false;
        int retries = 0;
    };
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
        {"copy", {"copy", false, "AB-12"}},
        {"mayúsculas", {"Ready"}},
        {"vacío", {""}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        logCapture logs;
        bridgeRig b;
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
            EXPECT_TRUE(lines.empty()) << lines[0];
        } else {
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

TEST(Bridge, PushedStateFields) {
    bridgeRig b;
    b.tray.st.autostart = true;
    status s;
    s.State = statePairing;
    s.PairCode = "AB-12";
    s.PairURL = "http://web.test/ac/vincular?code=AB-12";
    s.LastError = "sin red";
    b.bridge.pushState(s);
    s.State = stateActive;
    s.GameRunning = true;
    s.Linked = true;
    s.LastBeat = timePoint{} + std::chrono::microseconds(999'900);
    b.bridge.pushState(s);
    s.State = static_cast<agentState>(7);
    s.LastBeat = timePoint{} + std::chrono::milliseconds(1'700'000'000'123);
    b.bridge.pushState(s);
    ASSERT_EQ(b.win->pushes.size(), 3u);
    EXPECT_EQ(
        b.win->pushes[0],
        R"({"state":"pairing","pairCode":"AB-12","pairUrl":"http://web.test/ac/vincular?code=AB-12",)"
        R"("gameRunning":false,"lastError":"sin red","lastBeat":0,"version":"0.1.0","autostart":true,)"
        R"("linked":false,"webBase":"http://web.test/","errorKind":"","nextTry":0,"lastContact":0,"pairReason":""})");
    EXPECT_NE(b.win->pushes[1].find(R"("state":"active")"), std::string::npos);
    EXPECT_NE(b.win->pushes[1].find(R"("gameRunning":true)"), std::string::npos);
    EXPECT_NE(b.win->pushes[1].find(R"("lastBeat":999,)"), std::string::npos);
    EXPECT_NE(b.win->pushes[1].find(R"("linked":true)"), std::string::npos);
    EXPECT_NE(b.win->pushes[2].find(R"("state":"starting")"), std::string::npos);
    EXPECT_NE(b.win->pushes[2].find(R"("lastBeat":1700000000123,)"), std::string::npos);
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

        b.bridge.showPairCode("AB-12", "http://web.test/ac/vincular?code=AB-12");
        EXPECT_EQ(b.win->shows, withWindow ? 1 : 0);
        if (withWindow) {
            EXPECT_TRUE(b.tray.sh.openedNow().empty());
        } else {
            EXPECT_EQ(b.tray.sh.openedNow(), std::vector<std::string>{"http://web.test/ac/vincular?code=AB-12"});
            EXPECT_TRUE(eventually([&] { return b.tray.sh.boxesNow().size() == 1; }));
        }
        b.tray.sh.release();
    }
}

}  // namespace
}  // namespace vt
