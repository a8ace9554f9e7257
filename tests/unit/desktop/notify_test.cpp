// The notification rules as a table: statuses, update states and window closes go in, the
// fake facility records what it was asked to show; time is a driven clock, and the facility's
// one-shot wake fires when that clock passes it, as the tray's timer would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "desktop/notify.hpp"
#include "state/prefs.hpp"
#include "desktop_fakes.hpp"

namespace vt {
namespace {

using namespace vt::testing;
using clk = std::chrono::steady_clock;

// One step of a row: a status ("active", "offline", "pairing", "starting" with the game, the
// link and a code), a pause on the driven clock, an update phase, or the player's close.
struct step {
    // The builders and rows below fill a step with designated initializers, so it has to stay an
    // aggregate and the initializers must follow this field order, such as `.k`, then `.phase`,
    // then `.offered`.
    enum kind { st, wait, update, close, notifyOff, fullScreenOn, windowFront, windowBack } k = st;
    agentState state = stateStarting;
    bool game = false, linked = false;
    std::string code;
    std::string error;
    // Hides the enum's own name inside the struct; the enumerators stay reachable as `step::wait`,
    // `step::close` and so on.
    errorKind kind = errorKind::other;
    std::chrono::milliseconds d{0};
    updatePhase phase = updatePhase::idle;
    std::string offered;
    std::string updated;
};
step active(bool game) { return {.state = stateActive, .game = game, .linked = true}; }
// The non-empty error text matters: `rig::run` copies `kind` into the status only when there is an
// error.
step offline(bool game, bool linked = true) {
    return {.state = stateOffline, .game = game, .linked = linked, .error = "se cortó"};
}
// `linked` stays false, so going from this step to `active` is what the rows use as the moment the
// PC gets linked.
step pairingCode(const std::string& code, bool game = false) {
    return {.state = statePairing, .game = game, .code = code};
}
step starting(bool linked) { return {.state = stateStarting, .linked = linked}; }
step wait(int ms) { return {.k = step::wait, .d = std::chrono::milliseconds(ms)}; }
step phase(updatePhase p, const std::string& v = "") { return {.k = step::update, .phase = p, .offered = v}; }
step closed() { return {.k = step::close}; }

// Same "title|text" form that `fakeTray::notify` records, so expected notices compare directly
// with `notesNow()`.
std::string shown(const notice& n) { return n.Title + "|" + n.Text; }

// Joins a notifier to the fakes on a clock that moves only through `advance`. The tray's loop is
// not run: `fac` just records notices and holds the armed wake. The notifier's callbacks capture
// `this`, so a rig must stay where it was built.
struct rig {
    fakeTray fac;
    memoryPrefs prefs;
    // Starts away from the clock's zero point, which is the value `armedAt` has before anything is
    // armed.
    clk::time_point now{std::chrono::hours(1)};
    clk::time_point armedAt{};
    bool fullScreen = false;
    bool inFront = false;
    bool selfUpdates = false;
    // Declared after the fields its callbacks read, so those are built before the notifier and
    // outlive it. The callbacks read the flags and the clock at call time, which lets a test
    // change them between steps.
    notifier n{{.show = [this](const notice& x) { fac.notify(x.Title, x.Text); },
                .wakeAfter =
                    [this](std::chrono::milliseconds d, std::function<void()> f) {
                        // `fakeTray` keeps only the delay, so the arming moment is noted here;
                        // `advance` adds the two to find when the wake is due.
                        armedAt = now;
                        return fac.runAfter(d, std::move(f));
                    },
                .now = [this] { return now; },
                .fullScreen = [this] { return fullScreen; },
                .windowInFront = [this] { return inFront; }},
               prefs};

    // Moves the clock on by `d`, firing the armed wake at its moment on the way.
    void advance(std::chrono::milliseconds d) {
        // The end is fixed before any wake runs, because the loop moves `now` to each wake's own
        // moment. A wake armed 10 s ahead is still pending after an advance of 9999 ms and fires
        // in one of 10000 ms, since the comparison includes the end.
        const clk::time_point end = now + d;
        // Looks again after each wake, since the callback may arm another that also falls before
        // `end`. Rearming with no delay each time would keep this loop from ending.
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard lk(fac.mu);
                if (fac.wake && armedAt + fac.wakeDelay <= end) {
                    // Set before the callback runs, so that the notifier reads the moment the wake
                    // was due and not the end of the pause; a wake armed from inside the callback
                    // is then timed from there too.
                    now = armedAt + fac.wakeDelay;
                    // Empties the slot before the call, as a one-shot timer would, so whatever the
                    // callback arms is not overwritten afterwards.
                    f = std::exchange(fac.wake, nullptr);
                }
            }
            if (!f) break;
            // Called with `fac.mu` released: the callback can reach `fac.notify` or
            // `fac.runAfter`, which lock the same non-recursive mutex and would deadlock.
            f();
        }
        now = end;
    }
    void run(const step& s) {
        switch (s.k) {
            case step::st: {
                status x;
                x.State = s.state;
                x.GameRunning = s.game;
                x.Linked = s.linked;
                x.PairCode = s.code;
                x.LastError = s.error;
                // Without an error, the status keeps its own default kind.
                if (!s.error.empty()) x.Kind = s.kind;
                n.onStatus(x, selfUpdates);
                break;
            }
            case step::wait: advance(s.d); break;
            case step::update:
                n.onUpdate({.Phase = s.phase, .Offered = s.offered, .CanUpdate = true, .Updated = s.updated});
                break;
            case step::close: n.onWindowClosed(); break;
            // Changes the stored settings directly and not through `update`, so `writes` does not
            // count it.
            case step::notifyOff: prefs.p.Notify = false; break;
            case step::fullScreenOn: fullScreen = true; break;
            case step::windowFront: inFront = true; break;
            case step::windowBack: inFront = false; break;
        }
    }
};

// Each row replays its steps on a new rig and compares the complete list of notices, so order and
// repeats count as much as content.
TEST(Notify, Rules) {
    const std::string lost = shown(protectionLostNotice()), back = shown(protectionBackNotice()),
                      linked = shown(linkedNotice()), hint = shown(firstCloseNotice());
    // An offline status for a linked PC with the game closed, so a notice in these rows comes from
    // the error kind and not from protection lost during play.
    step outdated = offline(false);
    outdated.kind = errorKind::outdated;
    // Paired while the window is in front, and then `rest`.
    const auto pairedInFront = [](std::vector<step> rest) {
        // The 20 s wait lets the pairing state settle before the link arrives. The rows then
        // choose what happens in the 10 s after `active`: with 5 s, window back and 5 s more, the
        // window is already behind when the link settles, so the notice is expected.
        std::vector<step> v = {{.k = step::windowFront}, starting(false), pairingCode("AAA"), wait(20000),
                               starting(true),           active(false)};
        v.insert(v.end(), rest.begin(), rest.end());
        return v;
    };
    struct row {
        std::string name;
        std::vector<step> steps;
        // Checked right after the last step, before the extra minute that `later` covers.
        std::vector<std::string> want;
        bool selfUpdates = false;
        // What shows once everything has settled, when more than `want`.
        std::optional<std::vector<std::string>> later = std::nullopt;
    };
    // Many rows wait 11 s after `active` so that it settles before the cut under test. Traced for
    // the connection that flaps and stays down: offline at 11 s, active at 15 s, offline at 19 s.
    // A last wait of 9999 ms ends at 28.999 s with nothing shown and leaves the notice to `later`;
    // the next row's 10000 ms reaches 29 s and shows it. When a cut ends in a new pairing, the
    // loss shows first, then the return and the link together once `active` settles.
    const std::vector<row> rows = {
        {"el primer estado no avisa", {active(true), wait(60000)}, {}},
        {"el primer estado sin conexión tampoco", {offline(true), wait(60000)}, {}},
        {"se corta con el juego abierto: a los 9,999 s todavía nada",
         {starting(true), active(true), wait(11000), offline(true), wait(9999)},
         {},
         false,
         {{lost}}},
        {"se corta: a los 10 s, una vez",
         {starting(true), active(true), wait(11000), offline(true), wait(10000), offline(true), wait(30000)},
         {lost}},
        {"y vuelve: otro aviso",
         {starting(true), active(true), wait(11000), offline(true), wait(10000), active(true), wait(10000),
          active(true), wait(30000)},
         {lost, back}},
        {"sin el juego abierto no hay nada que perder",
         {starting(true), active(false), wait(11000), offline(false), wait(20000), active(false), wait(20000)},
         {}},
        {"va y vuelve dentro de 10 s: nada",
         {starting(true), active(true), wait(11000), offline(true), wait(3000), active(true), wait(3000), offline(true),
          wait(3000), active(true), wait(60000)},
         {}},
        {"va y vuelve y se queda cortado: el último estado, 10 s después del último cambio",
         {starting(true), active(true), wait(11000), offline(true), wait(4000), active(true), wait(4000), offline(true),
          wait(9999)},
         {},
         false,
         {{lost}}},
        {"... y a los 10 s justos",
         {starting(true), active(true), wait(11000), offline(true), wait(4000), active(true), wait(4000), offline(true),
          wait(10000)},
         {lost}},
        {"la PC vinculada, una vez; los códigos renovados no avisan",
         {starting(false), pairingCode("AAA"), wait(30000), pairingCode("BBB"), wait(30000), starting(true),
          active(false), wait(10000), active(false), wait(60000)},
         {linked}},
        // The window in front says "Vinculada" on its "Esta PC" card: no notification to cover it.
        {"la ventana al frente ya muestra la PC vinculada: nada", pairedInFront({wait(60000)}), {}},
        {"la ventana pasa atrás antes de que se asiente: se avisa",
         pairedInFront({wait(5000), {.k = step::windowBack}, wait(5000)}),
         {linked}},
        {"la ventana al frente no tapa los cortes de la protección",
         {{.k = step::windowFront}, starting(true), active(true), wait(11000), offline(true), wait(10000)},
         {lost}},
        {"al arrancar con la PC ya vinculada: nada", {starting(false), starting(true), active(false), wait(60000)}, {}},
        {"vinculada y enseguida rechazada: nada",
         {starting(false), pairingCode("AAA"), wait(20000), active(false), wait(2000), pairingCode("CCC"), wait(60000)},
         {}},
        {"se corta con el juego y se vuelve a vincular: cortada, vinculada y de vuelta",
         {starting(true), active(true), wait(11000), pairingCode("DDD", true), wait(20000), active(true), wait(20000)},
         {lost, back, linked}},
        {"avisos apagados: nada",
         {starting(true), active(true), wait(11000), {.k = step::notifyOff}, offline(true), wait(20000)},
         {}},
        {"pantalla completa: nada, tampoco después",
         {starting(true), active(true), wait(11000), {.k = step::fullScreenOn}, offline(true), wait(20000)},
         {}},
        {"una actualización que espera al juego, una vez por espera",
         {phase(updatePhase::checking), phase(updatePhase::downloading, "0.2.0"), phase(updatePhase::waiting, "0.2.0"),
          phase(updatePhase::waiting, "0.2.0"), phase(updatePhase::installing, "0.2.0"), phase(updatePhase::idle),
          phase(updatePhase::waiting, "0.3.0")},
         {shown(updateWaitsNotice("0.2.0")), shown(updateWaitsNotice("0.3.0"))}},
        {"de vuelta tras una actualización propia, una vez",
         {{.k = step::update, .phase = updatePhase::checking, .updated = "0.1.1"},
          {.k = step::update, .phase = updatePhase::idle, .updated = "0.1.1"}},
         {shown(updatedNotice("0.1.1"))}},
        {"una copia que no se actualiza sola y quedó vieja",
         {starting(true), outdated, outdated, wait(1000)},
         {shown(outdatedCopyNotice())}},
        {"una copia que se actualiza sola: lo hace ella", {starting(true), outdated, wait(1000)}, {}, true},
        {"el primer cierre de la ventana, una sola vez", {closed(), closed(), wait(1000), closed()}, {hint}},
        {"con los avisos apagados el cierre no cuenta", {{.k = step::notifyOff}, closed()}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        rig g;
        // Must be set before the steps run, because `run` passes it along with each status.
        g.selfUpdates = r.selfUpdates;
        for (const auto& s : r.steps) g.run(s);
        EXPECT_EQ(g.fac.notesNow(), r.want);
        // Nothing waits once everything has settled: no timer while idle.
        g.advance(std::chrono::minutes(1));
        // `advance` has fired what fell due within the minute, so a wake still here would be one
        // armed for later or armed again and again.
        EXPECT_FALSE(g.fac.takeWake());
        // A row without `later` must show nothing more during the extra minute.
        EXPECT_EQ(g.fac.notesNow(), r.later.value_or(r.want));
    }
}

TEST(Notify, FirstCloseIsRememberedAndNotForgottenWhileOff) {
    rig g;
    g.prefs.p.Notify = false;
    g.n.onWindowClosed();
    // A close while notices are off must not use up the hint: the next close, with notices on, is
    // the one that marks it as shown.
    EXPECT_FALSE(g.prefs.p.CloseHintShown);
    g.prefs.p.Notify = true;
    g.n.onWindowClosed();
    EXPECT_TRUE(g.prefs.p.CloseHintShown);
    // A new rig has its own empty settings, so the remembered flag is carried over by hand.
    rig again;  // the next run of the program
    again.prefs.p.CloseHintShown = true;
    again.n.onWindowClosed();
    EXPECT_EQ(again.fac.notesNow(), std::vector<std::string>{});
}

TEST(Notify, LeftOutNoticesAreLogged) {
    // Created before the rig so that it is already capturing when the first notice is left out.
    logCapture cap;
    rig g;
    g.run(starting(true));
    g.run(active(true));
    g.advance(std::chrono::seconds(11));
    g.prefs.p.Notify = false;
    g.run(offline(true));
    g.advance(std::chrono::seconds(10));
    // The log names notices in Spanish, so comparing with `Title` needs Spanish as the process
    // language while this test runs.
    EXPECT_EQ(cap.count("aviso omitido (avisos apagados): " + protectionLostNotice().Title), 1);
    g.prefs.p.Notify = true;
    g.fullScreen = true;
    g.run(active(true));
    g.advance(std::chrono::seconds(10));
    EXPECT_EQ(cap.count("aviso omitido (pantalla completa): " + protectionBackNotice().Title), 1);
    g.fullScreen = false;
    g.inFront = true;
    g.run(pairingCode("AAA"));
    // Gives the pairing its 10 s to settle before the link comes; a link seen too soon would not
    // test the window rule.
    g.advance(std::chrono::seconds(10));
    g.run(active(false));
    g.advance(std::chrono::seconds(10));
    EXPECT_EQ(cap.count("aviso omitido (la ventana lo muestra): " + linkedNotice().Title), 1);
}

// A facility without timers: the change settles at the next event after 10 s.
TEST(Notify, WithoutATimerTheNextEventDecides) {
    rig g;
    // From here `runAfter` returns false and stores nothing, so `advance` only moves the clock.
    g.fac.timers = false;
    g.run(starting(true));
    g.run(active(true));
    // Makes the active state more than 10 s old when the offline status arrives, so that event can
    // settle it as the state being lost.
    g.advance(std::chrono::seconds(11));
    g.run(offline(true));
    g.advance(std::chrono::seconds(30));
    EXPECT_EQ(g.fac.notesNow(), std::vector<std::string>{});
    // The same status again, with no change in it: its arrival alone gives the notifier the chance
    // to see that the 10 s have passed.
    g.run(offline(true));
    EXPECT_EQ(g.fac.notesNow(), std::vector<std::string>{shown(protectionLostNotice())});
}

// The texts fit the shell's fields (64 and 256 UTF-16 units, the zero included) whole, in every
// language.
TEST(Notify, TextsFitTheFields) {
    // Relies on the languages being numbered from 0 to `langCount - 1` without gaps.
    for (int l = 0; l < langCount; ++l) {
        setCurrentLang(static_cast<lang>(l));
        for (const notice& n :
             {protectionLostNotice(), protectionBackNotice(), linkedNotice(), firstCloseNotice(),
              updateWaitsNotice("10.20.30"), updateWaitsNotice(""), outdatedCopyNotice(), updatedNotice("10.20.30")}) {
            SCOPED_TRACE(std::string(langTag(static_cast<lang>(l))) + " " + n.Title);
            // Strictly less, because the terminating zero takes one unit: 63 units of text is the
            // longest title that fits.
            EXPECT_LT(widen(n.Title).size(), 64u);
            EXPECT_LT(widen(n.Text).size(), 256u);
        }
    }
    // The language belongs to the whole process, so it is put back for the tests that expect
    // Spanish texts.
    setCurrentLang(lang::esAR);
}

// The player reads the notification in the process's language; the log, which is for support,
// names it in Spanish, also when it is left out.
TEST(Notify, ShownInThePlayersLanguageLoggedInSpanish) {
    logCapture cap;
    setCurrentLang(lang::ptBR);
    rig g;
    g.run(starting(true));
    g.run(active(true));
    g.advance(std::chrono::seconds(11));
    g.run(offline(true));
    g.advance(std::chrono::seconds(10));
    // Spelled out and not built with `shown`, which would follow the current language and so could
    // not tell whether the Portuguese text was the one used.
    EXPECT_EQ(g.fac.notesNow(),
              std::vector<std::string>{"A proteção caiu|O Veltrano AC não consegue confirmar que você está protegido "
                                       "enquanto joga. Ele tenta de novo sozinho e a gente avisa quando voltar."});
    EXPECT_EQ(cap.count("aviso: Se cortó la protección"), 1);
    g.fullScreen = true;
    g.run(active(true));
    g.advance(std::chrono::seconds(10));
    EXPECT_EQ(cap.count("aviso omitido (pantalla completa): Estás protegido de nuevo"), 1);
    setCurrentLang(lang::esAR);
}

TEST(Notify, FitField) {
    const std::wstring face = L"\U0001F600";  // one character, two UTF-16 units
    struct row {
        std::wstring text;
        std::size_t capacity;
        std::wstring want;
    };
    // The capacity includes the terminating zero, so a capacity of 4 leaves three units and "hola"
    // becomes "hol"; 1 and 0 both leave no text. "ab" plus the face is four units: with room for
    // three, the cut would fall inside the pair, so only "ab" stays. The face plus "x" in 3 has
    // room for two units, which ends just after the pair and keeps it.
    const std::vector<row> rows = {
        {L"hola", 5, L"hola"},           {L"hola", 4, L"hol"},   {L"hola", 1, L""},      {L"hola", 0, L""},
        {L"ab" + face, 5, L"ab" + face},  // fits whole
        {L"ab" + face, 4, L"ab"},         // the pair would be cut: left out whole
        {L"abc" + face, 5, L"abc"},      {face + face, 4, face}, {face + L"x", 3, face},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(narrow(r.text) + " in " + std::to_string(r.capacity));
        EXPECT_EQ(fitField(r.text, r.capacity), r.want);
    }
}

}  // namespace
}  // namespace vt
