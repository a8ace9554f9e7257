// The tray's rules against a fake facility, shell and local state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "base/text.hpp"
#include "desktop/tray/tray.hpp"
#include "desktop_fakes.hpp"

namespace vt {
namespace {

using namespace vt::testing;

// A status in the pairing state. An empty code is a valid case: it stands for a PC that is already
// linked but has not yet left that state.
status pairing(const std::string& code, const std::string& url = "") {
    status s;
    s.State = statePairing;
    s.PairCode = code;
    s.PairURL = url;
    return s;
}
status inState(agentState st, bool game = false) {
    status s;
    s.State = st;
    s.GameRunning = game;
    return s;
}

TEST(Tray, MenuTableWithAndWithoutWindow) {
    // The menu below the window item, with the ids it has when that item is present. The flags
    // are, in order, checkItem, checked, disabled and hidden: the status line is disabled and the
    // pairing item starts hidden. Entries with id -1 carry no text.
    const std::vector<fakeItem> tail = {
        {1, "Iniciando…", "", false, false, true, false},
        {-1},
        {2, "Vincular esta PC", "Abre veltrano.gg para confirmar el código", false, false, false, true},
        {3, "Abrir veltrano.gg", "", false, false, false, false},
        {4, "Iniciar con Windows", "", true, true, false, false},
        {5, "Licencias de terceros", "Abre los avisos de licencias de los componentes que usa el AC"},
        {-1},
        {6, "Salir", "Cerrar Veltrano AC (no vas a poder jugar partidas que lo exijan)"},
    };
    for (bool withWindow : {false, true}) {
        SCOPED_TRACE(withWindow ? "con ventana" : "sin ventana");
        trayRig r(withWindow);
        // Set before start, so the tick must come from reading the state while the menu is built.
        r.st.autostart = true;
        r.start();
        std::vector<fakeItem> want;
        if (withWindow) want.push_back({0, "Abrir Veltrano AC", "Muestra la ventana del anticheat"});
        for (fakeItem i : tail) {
            // Without the window item the ids move down by one, so "Salir" goes from 6 to 5; the
            // entries with -1 keep their id.
            if (i.id >= 0) i.id -= withWindow ? 0 : 1;
            want.push_back(i);
        }
        // The fake's fields are also written from the rig's loop thread, so they are read under
        // its mutex.
        std::lock_guard lk(r.fac.mu);
        ASSERT_EQ(r.fac.items.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            const fakeItem &g = r.fac.items[k], &w = want[k];
            EXPECT_EQ(g.id, w.id) << k;
            EXPECT_EQ(g.title, w.title) << k;
            EXPECT_EQ(g.tooltip, w.tooltip) << k;
            EXPECT_EQ(std::tuple(g.checkItem, g.checked, g.disabled, g.hidden),
                      std::tuple(w.checkItem, w.checked, w.disabled, w.hidden))
                << k;
        }
        // The primary-click handler is set only when there is a window to open.
        EXPECT_EQ(static_cast<bool>(r.fac.primary), withWindow);
        // The item a primary click stands for is the default one (bold); without a window a
        // primary click opens the menu, which has none.
        EXPECT_EQ(r.fac.defaultItem, withWindow ? 0 : -1);
        EXPECT_EQ(r.fac.tooltip, "Veltrano AC: Iniciando…");
    }
}

// The status line and the tooltip say what the window's home view says: its title for the
// kind of failure, and "Protegido" for the protected state.
TEST(Tray, StatusLineAndTooltipInTheWindowsWordsForEachKindOfFailure) {
    trayRig r;
    std::atomic<int> retries{0};
    std::thread::id retryThread;
    r.tray.onRetry = [&] {
        ++retries;
        retryThread = std::this_thread::get_id();
    };
    r.start();
    fakeItem it = r.fac.item("Reintentar ahora");
    EXPECT_EQ(it.id, 2);  // right after the pairing item
    EXPECT_EQ(it.tooltip, "Vuelve a conectar con Veltrano sin esperar");
    EXPECT_TRUE(it.hidden);
    struct row {
        errorKind kind;
        std::string line, hint;
        bool retry;
    };
    const row kinds[] = {
        {errorKind::none, "Sin conexión con Veltrano", "", true},
        {errorKind::network, "Sin conexión con Veltrano", "Revisá tu internet.", true},
        {errorKind::unreachable, "Veltrano no responde", "Suele ser algo pasajero.", true},
        {errorKind::secure, "Falló la conexión segura", "Revisá la fecha y la hora de Windows.", true},
        {errorKind::server, "Veltrano tiene un problema", "Es un problema de Veltrano, no de tu PC.", true},
        // Retrying does not help a version the service refuses: the update does.
        {errorKind::outdated, "Hay que actualizar Veltrano AC", "Veltrano ya no acepta esta versión.", false},
        {errorKind::other, "Algo falló en esta PC", "Vuelve a intentar solo.", true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(std::string(errorKindName(k.kind)));
        status s = inState(stateOffline);
        s.Kind = k.kind;
        r.tray.setStatus(s);
        const std::string want = "Veltrano AC: " + k.line + (k.hint.empty() ? "" : "\n" + k.hint);
        EXPECT_EQ(trayStatusText(s), k.line);
        {
            std::lock_guard lk(r.fac.mu);
            EXPECT_EQ(r.fac.tooltip, want);
            EXPECT_EQ(r.fac.items[0].title, k.line);
            // A tray tooltip holds 127 characters.
            EXPECT_LE(widen(r.fac.tooltip).size(), 127u);
        }
        EXPECT_EQ(r.fac.item("Reintentar ahora").hidden, !k.retry);
    }
    r.tray.setStatus(inState(stateOffline));
    r.fac.click("Reintentar ahora");
    EXPECT_EQ(retries, 1);
    // The menu's actions run on the tray's loop thread: no thread of their own.
    EXPECT_EQ(retryThread, r.loop.get_id());
    status active = inState(stateActive);
    active.Kind = errorKind::network;  // a kind left from before is not said outside offline
    r.tray.setStatus(active);
    EXPECT_TRUE(r.fac.item("Reintentar ahora").hidden);
    {
        std::lock_guard lk(r.fac.mu);
        EXPECT_EQ(r.fac.tooltip, "Veltrano AC: Protegido");
    }
    // The other states keep the status text; the console's log keeps "Activo".
    EXPECT_EQ(trayStatusText(inState(stateActive, true)), "Protegido · CS2 abierto");
    EXPECT_EQ(inState(stateActive).String(), "Activo");
    EXPECT_EQ(trayStatusText(inState(stateStarting)), "Iniciando…");
    status pairing = inState(statePairing);
    pairing.PairCode = "K7Q-4M2";
    EXPECT_EQ(trayStatusText(pairing), "Esperando vinculación: K7Q-4M2");
}

TEST(Tray, WindowItemAndPrimaryClickOpenTheWindow) {
    trayRig r(true);
    r.start();
    EXPECT_TRUE(r.fac.click("Abrir Veltrano AC"));
    EXPECT_EQ(r.opens, 1);
    std::function<void()> primary;
    {
        std::lock_guard lk(r.fac.mu);
        primary = r.fac.primary;
    }
    primary();
    EXPECT_EQ(r.opens, 2);
}

TEST(Tray, StatusBeforeReadyIsShownWhenTheMenuExists) {
    trayRig r;
    r.tray.setStatus(inState(stateOffline));
    EXPECT_TRUE(r.fac.icons.empty());
    r.start();
    std::lock_guard lk(r.fac.mu);
    ASSERT_FALSE(r.fac.icons.empty());
    EXPECT_EQ(r.fac.icons.back(), stateOffline);
    EXPECT_EQ(r.fac.tooltip, "Veltrano AC: Sin conexión con Veltrano");
    EXPECT_EQ(r.fac.items[0].title, "Sin conexión con Veltrano");
    EXPECT_TRUE(r.fac.items[2].hidden);
}

TEST(Tray, SameStateTwiceChangesTextsOnlyAndTheIconOnce) {
    trayRig r;
    r.start();
    std::size_t before = r.fac.icons.size();
    r.tray.setStatus(inState(stateActive));
    r.tray.setStatus(inState(stateActive, true));
    std::lock_guard lk(r.fac.mu);
    ASSERT_EQ(r.fac.icons.size(), before + 1);
    EXPECT_EQ(r.fac.icons.back(), stateActive);
    EXPECT_EQ(r.fac.tooltip, "Veltrano AC: Protegido · CS2 abierto");
    EXPECT_EQ(r.fac.items[0].title, "Protegido · CS2 abierto");
}

// Holds the first status title given after `arm` until `open`, so that another status can
// arrive while the first is being shown. Each wait has a generous limit, so that a tray that
// never shows the title, or that waits for the held one, fails the test instead of hanging it.
class heldTray : public fakeTray {
public:
    static constexpr auto limit = std::chrono::seconds(10);
    void setTitle(int id, const std::string& t) override {
        {
            std::unique_lock lk(gate);
            if (armed) {
                // Disarmed at once, so that one title is held and those that follow pass straight
                // through.
                armed = false;
                held = true;
                gateCv.notify_all();
                // Waiting gives up the gate, so open can take it from the test's thread. The wait
                // comes before the title is written, so a held title reaches the fake after the
                // newer status has arrived, which is the order these tests need.
                if (!gateCv.wait_for(lk, limit, [&] { return !held; })) heldTooLong = true;
            }
        }
        // Called with the gate already released, so the fake's own lock is not taken inside it.
        fakeTray::setTitle(id, t);
    }
    void arm() {
        std::lock_guard lk(gate);
        armed = true;
    }
    // False when no title came within the limit (nothing is held back after that).
    bool waitHeld() {
        std::unique_lock lk(gate);
        if (gateCv.wait_for(lk, limit, [&] { return held; })) return true;
        // Disarmed so that a title arriving late is not held with nobody left to open it.
        armed = false;
        return false;
    }
    // True when a held title was let go by the limit rather than by `open`.
    bool releasedByTheLimit() {
        std::lock_guard lk(gate);
        return heldTooLong;
    }
    void open() {
        {
            std::lock_guard lk(gate);
            // Changed under the gate, so a thread about to wait cannot miss it; the notification
            // follows once the gate is free.
            held = false;
        }
        gateCv.notify_all();
    }

private:
    std::mutex gate;
    std::condition_variable gateCv;
    // armed means the next title will be held, held that one is waiting now, and heldTooLong that
    // a wait ran out. All three are guarded by gate.
    bool armed = false, held = false, heldTooLong = false;
};

TEST(Tray, AStatusThatArrivesWhileAnotherIsShownWins) {
    // The newer status comes while the menu is being built, and while a status from another
    // task is being shown.
    for (bool duringReady : {true, false}) {
        SCOPED_TRACE(duringReady ? "al crear el menú" : "tras crear el menú");
        heldTray fac;
        fakeShell sh;
        fakeState st;
        trayUI tray(fac, sh, st, "https://web.test", [] {}, {});
        std::thread first;
        if (duringReady) {
            fac.arm();
            first = std::thread([&] { tray.onReady(); });
        } else {
            tray.onReady();
            fac.arm();
            first = std::thread([&] { tray.setStatus(pairing("AB-12")); });
        }
        EXPECT_TRUE(fac.waitHeld()) << "the first status was never shown";
        tray.setStatus(inState(stateOffline));
        fac.open();
        first.join();
        EXPECT_FALSE(fac.releasedByTheLimit()) << "the newer status waited for the one being shown";
        tray.setStatus(inState(stateOffline));

        std::lock_guard lk(fac.mu);
        EXPECT_EQ(fac.icons.back(), stateOffline);
        EXPECT_EQ(fac.tooltip, "Veltrano AC: Sin conexión con Veltrano");
        EXPECT_EQ(fac.items[0].title, "Sin conexión con Veltrano");
        EXPECT_TRUE(fac.items[2].hidden);
    }
}

TEST(Tray, PairingItemFollowsTheCode) {
    trayRig r;
    r.start();
    struct step {
        status s;
        std::string tooltip, pairTitle;
        bool hidden;
    };
    const step steps[] = {
        {pairing("AB-12"), "Veltrano AC: Esperando vinculación: AB-12", "Vincular esta PC (código AB-12)", false},
        {pairing("CD-34"), "Veltrano AC: Esperando vinculación: CD-34", "Vincular esta PC (código CD-34)", false},
        {pairing(""), "Veltrano AC: Esperando vinculación: ", "Vincular esta PC (código )", false},
        {inState(stateActive), "Veltrano AC: Protegido", "Vincular esta PC (código )", true},
    };
    for (const auto& s : steps) {
        r.tray.setStatus(s.s);
        fakeItem pair = r.fac.item("Vincular esta PC");
        std::lock_guard lk(r.fac.mu);
        EXPECT_EQ(r.fac.tooltip, s.tooltip);
        EXPECT_EQ(pair.title, s.pairTitle);
        EXPECT_EQ(pair.hidden, s.hidden) << s.tooltip;
    }
}

TEST(Tray, PairingClickOpensTheRememberedURLOnly) {
    trayRig r;
    r.start();
    r.fac.click("Vincular esta PC");     // hidden: takes no click
    r.tray.setStatus(pairing("AB-12"));  // shown, but no page to open yet
    r.fac.click("Vincular esta PC");
    EXPECT_TRUE(r.sh.openedNow().empty());
    r.tray.setStatus(pairing("AB-12", "https://web.test/ac/vincular?code=AB-12"));
    r.fac.click("Vincular esta PC");
    r.fac.click("Abrir veltrano.gg");
    EXPECT_EQ(r.sh.openedNow(),
              (std::vector<std::string>{"https://web.test/ac/vincular?code=AB-12", "https://web.test"}));
}

TEST(Tray, NoticesAreWrittenToTheStateFolderThenOpened) {
    // Declared before the rig, so it is destroyed after it and still catches what the rig logs
    // while stopping.
    logCapture logs;
    trayRig r;
    r.start();
    r.fac.click("Licencias de terceros");
    const std::string file = r.st.dir + "\\THIRD_PARTY_NOTICES.txt";
    // Write first, then open: the file handed to the shell is the one just written.
    EXPECT_EQ(r.st.written, std::vector<std::string>{file});
    EXPECT_EQ(r.sh.openedNow(), std::vector<std::string>{file});

    r.st.failWrite = true;
    r.fac.click("Licencias de terceros");
    // Still the one from the first click: when the write fails, nothing is opened and the error is
    // logged instead.
    EXPECT_EQ(r.sh.openedNow().size(), 1u);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("avisos de licencias: disco lleno"), std::string::npos);
}

TEST(Tray, AutostartToggle) {
    logCapture logs;
    trayRig r;
    int refreshed = 0;
    r.tray.onAutostart = [&] { ++refreshed; };
    r.start();

    // A failed change leaves the tick as it was and does not call onAutostart.
    r.st.failSet = true;
    r.fac.click("Iniciar con Windows");
    EXPECT_FALSE(r.fac.item("Iniciar con Windows").checked);
    EXPECT_EQ(refreshed, 0);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("inicio con Windows: acceso denegado"), std::string::npos);

    r.st.failSet = false;
    r.fac.click("Iniciar con Windows");
    r.fac.click("Iniciar con Windows");
    // Each click asks for the opposite of the current tick. The first true failed and left the
    // item unticked, so the second click asks for true again, and the third, now ticked, asks for
    // false.
    EXPECT_EQ(r.st.setCalls, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(r.fac.item("Iniciar con Windows").checked);
    EXPECT_EQ(refreshed, 2);
    // The two changes that worked added nothing to the log.
    EXPECT_EQ(logs.lines().size(), 1u);
}

TEST(Tray, QuitCallsQuitOnceAndEndsRun) {
    trayRig r;
    r.start();
    r.fac.click("Salir");
    r.loop.join();
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.quits, 1);
    EXPECT_EQ(r.fac.quits, 1);
    // The loop is over: later clicks are not taken.
    EXPECT_FALSE(r.fac.click("Salir"));
    EXPECT_EQ(r.quits, 1);
}

// The first "Salir" of an installation says what quitting means, once; a No keeps the AC
// open and is not asked again either; while the game runs its own question counts as the first.
TEST(Tray, FirstQuitOfAnInstallationAsksOnce) {
    const std::string first =
        "Veltrano AC|Si cerrás Veltrano AC, no vas a poder jugar partidas que lo exijan hasta que lo vuelvas a "
        "abrir.\n\nEsta pregunta no vuelve a aparecer. ¿Querés cerrarlo?";
    const std::string playing = "Veltrano AC|" + quitWhilePlayingQuestion();
    struct row {
        const char* name;
        bool asked;  // recorded before
        bool game, yes;
        std::vector<std::string> questions;
        bool quits;
    };
    const row rows[] = {
        {"la primera vez, Sí: sale", false, false, true, {first}, true},
        {"la primera vez, No: sigue", false, false, false, {first}, false},
        {"ya preguntado: sale sin preguntar", true, false, false, {}, true},
        {"con el juego abierto, la pregunta del juego", false, true, false, {playing}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        trayRig g;
        bool asked = r.asked;
        int calls = 0;
        g.tray.firstQuit = [&] {
            ++calls;
            return !std::exchange(asked, true);
        };
        g.start();
        g.tray.setStatus(inState(stateActive, r.game));
        g.sh.answer = r.yes;
        g.fac.click("Salir");
        EXPECT_EQ(g.sh.questionsNow(), r.questions);
        EXPECT_EQ(g.quits, r.quits ? 1 : 0);
        EXPECT_TRUE(asked);
        if (!r.quits) {
            // Still open: without the game, the next "Salir" asks nothing and quits.
            g.tray.setStatus(inState(stateActive));
            g.fac.click("Salir");
            EXPECT_EQ(g.sh.questionsNow(), r.questions);
            EXPECT_EQ(g.quits, 1);
        }
        EXPECT_EQ(calls, r.quits ? 1 : 2);
    }
}

TEST(Tray, QuitWhileTheGameRunsAsksFirst) {
    // The fake shell records a question as its title and text with a bar between them.
    const std::string question =
        "Veltrano AC|CS2 está abierto. Si cerrás Veltrano AC ahora, no vas a poder jugar partidas que lo exijan.\n\n"
        "¿Querés cerrarlo igual?";
    // The same words as in the tooltip of "Salir", so both places warn of the same consequence.
    ASSERT_NE(question.find("no vas a poder jugar partidas que lo exijan"), std::string::npos);
    struct step {
        const char* name;
        bool game, yes;
        // How many questions this click must cause: without the game none is asked, and the
        // prepared answer plays no part.
        std::size_t questions;
        bool quits;
    };
    const step steps[] = {
        {"sin juego: sale sin preguntar", false, false, 0, true},
        {"con juego, No: sigue", true, false, 1, false},
        {"con juego, Sí: sale", true, true, 1, true},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        trayRig r;
        r.start();
        r.tray.setStatus(inState(stateActive, st.game));
        // Set before the click, since the question is answered while the click is being handled.
        r.sh.answer = st.yes;
        r.fac.click("Salir");
        auto asked = r.sh.questionsNow();
        ASSERT_EQ(asked.size(), st.questions);
        if (st.questions) {
            EXPECT_EQ(asked[0], question);
        }
        EXPECT_EQ(r.quits, st.quits ? 1 : 0);
        {
            std::lock_guard lk(r.fac.mu);
            // Both counts must agree: the tray's quit callback and the facility's own quit.
            EXPECT_EQ(r.fac.quits, st.quits ? 1 : 0);
        }
        if (!st.quits) {
            // Still running: the loop takes the next click, and a Yes then quits.
            r.sh.answer = true;
            r.fac.click("Salir");
            // The second click asks again: an earlier No is not remembered, and neither is it
            // taken as a Yes.
            EXPECT_EQ(r.sh.questionsNow().size(), 2u);
            EXPECT_EQ(r.quits, 1);
        }
    }
}

TEST(Tray, OnePairingBoxWhoseCodeFollowsTheRenewals) {
    trayRig r;
    auto url = [](const std::string& code) { return "https://web.test/ac/vincular?code=" + code; };
    // One code arriving: the status first, then the request to show it, both with the same code
    // and address.
    auto present = [&](const std::string& code) {
        r.tray.setStatus(pairing(code, url(code)));
        r.tray.showPairCode(code, url(code));
    };
    const std::string first =
        "Veltrano AC|Para vincular esta PC con tu cuenta de Veltrano, confirmá este código en la página que se "
        "abrió:\n\nAB-12\n\nSi no se abrió, entrá a https://web.test/ac/vincular?code=AB-12";

    // The first code opens the page and a box, at once.
    present("AB-12");
    EXPECT_EQ(r.sh.openedNow(), std::vector<std::string>{url("AB-12")});
    // A snapshot of the list, but its entries point at the live boxes. boxes[0] therefore shows
    // later changes of text, while a new box appears only after boxesNow is called again.
    auto boxes = r.sh.boxesNow();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->textNow(), first);
    EXPECT_TRUE(boxes[0]->isOpen());

    // Renewals replace the code in that box; no other box, no other page.
    present("CD-34");
    present("EF-56");
    EXPECT_EQ(r.sh.openedNow().size(), 1u);
    ASSERT_EQ(r.sh.boxesNow().size(), 1u);
    // The address in the text is renewed together with the code. EF-56 has replaced CD-34, which
    // was never given a box of its own.
    EXPECT_EQ(boxes[0]->textNow(), "Veltrano AC|" + pairCodeMessage("EF-56", url("EF-56")));
    EXPECT_TRUE(boxes[0]->isOpen());

    // Linked (the code cleared, still pairing until the first heartbeat): the box closes once.
    r.tray.setStatus(pairing(""));
    // The cleared code is enough to close the box; the state has not changed yet.
    EXPECT_FALSE(boxes[0]->isOpen());
    r.tray.setStatus(inState(stateActive));
    // Two statuses in a row gave reason to close it, but it must be closed a single time.
    EXPECT_EQ(boxes[0]->closes, 1);

    // A later pairing is a new one: its page and its own box. Leaving the pairing state (the
    // service gone) closes that box too.
    present("GH-78");
    EXPECT_EQ(r.sh.openedNow(), (std::vector<std::string>{url("AB-12"), url("GH-78")}));
    boxes = r.sh.boxesNow();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1]->textNow().find("\n\nGH-78\n\n"), std::string::npos);
    r.tray.setStatus(inState(stateOffline));
    // Here the code was not cleared first: leaving the pairing state is a reason of its own.
    EXPECT_FALSE(boxes[1]->isOpen());

    // A box the user closed stays closed while its codes renew: the menu and the tooltip carry
    // them.
    present("JK-90");
    boxes = r.sh.boxesNow();
    ASSERT_EQ(boxes.size(), 3u);
    boxes[2]->userCloses();
    present("LM-12");
    EXPECT_EQ(r.sh.boxesNow().size(), 3u);
    // The three pages are those of AB-12, GH-78 and JK-90. LM-12 renews a pairing that is already
    // under way, so it opens neither a page nor a box, even with the box closed.
    EXPECT_EQ(r.sh.openedNow().size(), 3u);
    // The closed box keeps its last text; renewals are no longer written to it.
    EXPECT_NE(boxes[2]->textNow().find("JK-90"), std::string::npos);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

using namespace vt::testing;

// The process's language for one test; Spanish again afterwards.
struct langScope {
    explicit langScope(lang l) { setCurrentLang(l); }
    ~langScope() { setCurrentLang(lang::esAR); }
};

std::vector<std::string> titles(fakeTray& f) {
    std::lock_guard lk(f.mu);
    std::vector<std::string> out;
    for (const fakeItem& i : f.items)
        if (i.id >= 0) out.push_back(i.title);
    return out;
}

// The menu, the status line and the tooltip in the process's language: as built, and again at
// once when the language changes under a running tray (a pairing code kept in its item).
TEST(Tray, TheMenuAndTooltipFollowTheLanguage) {
    struct row {
        lang l;
        std::vector<std::string> menu;
        std::string tooltip;
    };
    const std::vector<row> rows = {
        {lang::ptBR,
         {"Abrir o Veltrano AC", "Aguardando vinculação: AB-12", "Vincular este PC (código AB-12)",
          "Tentar de novo agora", "Abrir veltrano.gg", "Iniciar com o Windows", "Licenças de terceiros", "Sair"},
         "Veltrano AC: Aguardando vinculação: AB-12"},
        {lang::en,
         {"Open Veltrano AC", "Waiting to link: AB-12", "Link this PC (code AB-12)", "Retry now", "Open veltrano.gg",
          "Start with Windows", "Third-party licenses", "Quit"},
         "Veltrano AC: Waiting to link: AB-12"},
        {lang::esAR,
         {"Abrir Veltrano AC", "Esperando vinculación: AB-12", "Vincular esta PC (código AB-12)", "Reintentar ahora",
          "Abrir veltrano.gg", "Iniciar con Windows", "Licencias de terceros", "Salir"},
         "Veltrano AC: Esperando vinculación: AB-12"},
    };
    // Built in the language.
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(langTag(r.l)));
        langScope in(r.l);
        trayRig t(true);
        t.tray.onRetry = [] {};
        t.tray.setStatus(pairing("AB-12"));
        t.start();
        EXPECT_TRUE(eventually([&] { return titles(t.fac) == r.menu; }));
        EXPECT_EQ(titles(t.fac), r.menu);
        std::lock_guard lk(t.fac.mu);
        EXPECT_EQ(t.fac.tooltip, r.tooltip);
    }
    // Changed under a running tray, one language after the other.
    trayRig t(true);
    t.tray.onRetry = [] {};
    t.start();
    t.tray.setStatus(pairing("AB-12"));
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(langTag(r.l)));
        langScope in(r.l);
        t.tray.languageChanged();
        EXPECT_EQ(titles(t.fac), r.menu);
        std::lock_guard lk(t.fac.mu);
        EXPECT_EQ(t.fac.tooltip, r.tooltip);
    }
    // Out of pairing, the pairing item is hidden with its plain title, in the language.
    langScope in(lang::en);
    t.tray.languageChanged();
    status off = inState(stateOffline);
    off.Kind = errorKind::unreachable;
    t.tray.setStatus(off);
    t.tray.languageChanged();
    std::lock_guard lk(t.fac.mu);
    EXPECT_EQ(t.fac.items[3].title, "Link this PC");
    EXPECT_TRUE(t.fac.items[3].hidden);
    EXPECT_EQ(t.fac.tooltip, "Veltrano AC: Veltrano isn't responding\nIt's usually temporary.");
}

// The tray's pairing box (no window) says the code again in the new language, in place.
TEST(Tray, AnOpenPairingBoxFollowsTheLanguage) {
    trayRig t;
    t.start();
    t.tray.setStatus(pairing("AB-12", "https://web.test/ac/vincular?code=AB-12"));
    t.tray.showPairCode("AB-12", "https://web.test/ac/vincular?code=AB-12");
    ASSERT_EQ(t.sh.boxesNow().size(), 1u);
    langScope in(lang::en);
    t.tray.languageChanged();
    EXPECT_EQ(
        t.sh.boxesNow()[0]->textNow(),
        "Veltrano AC|To link this PC to your Veltrano account, confirm this code on the page that opened:\n\nAB-12\n\n"
        "If it didn't open, go to https://web.test/ac/vincular?code=AB-12");
    EXPECT_EQ(t.sh.boxesNow().size(), 1u);  // the same box, no new one
}

}  // namespace
}  // namespace vt
