#pragma once
// The bridge between the agent and the interface: the agent's `ui` in desktop mode. It hands
// every status to the tray and, as a viewState, to the window, and carries out the page's
// commands. Portable; no Win32.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/agent.hpp"
#include "desktop/notify.hpp"
#include "desktop/page_contract.hpp"
#include "state/prefs.hpp"
#include "desktop/screen_game.hpp"
#include "desktop/tray/tray.hpp"
#include "desktop/window_host.hpp"
#include "update/update_state.hpp"

namespace vt {

// The Windows Security page that "openSecurity" opens for the page's key ("coreisolation",
// "devicesecurity"); empty for any other text. The page names a page, never an address.
[[nodiscard]] std::string_view securityPageURI(std::string_view key) noexcept;

// What the bridge uses of the agent; both operations may be called from any task.
class agentControl {
public:
    virtual ~agentControl() = default;
    [[nodiscard]] virtual status snapshot() const = 0;
    virtual void unlink() = 0;
    virtual void retryNow() = 0;
};

// The agentControl of an agent; `a` must outlive it.
class agentRef final : public agentControl {
public:
    explicit agentRef(agent& a) : a_(a) {}
    [[nodiscard]] status snapshot() const override { return a_.snapshot(); }
    void unlink() override { a_.unlink(); }
    void retryNow() override { a_.retryNow(); }

private:
    agent& a_;
};

// One per process. The tray, window and state are set at composition and never change.
class appUI final : public ui {
public:
    // `win` is null without WebView2. `tray` and `st` must outlive the bridge.
    appUI(std::string webBase, std::string programVersion, localState& st);
    // Composition only, before the agent runs.
    void setTray(trayUI* tray) { tray_ = tray; }
    void setWindow(std::shared_ptr<windowHost> win) { win_ = std::move(win); }
    // Whether a program runs full screen now (a game, a presentation); while one does, the
    // window never comes up by itself. Any task; empty: never.
    void setFullScreenCheck(std::function<bool()> f) { fullScreen_ = std::move(f); }
    // Composition: the desktop's settings (the "Avisos" switch; without them the switch shows
    // on and cannot change) and the notifier that every status, update state and window close
    // reaches. Both must outlive the bridge.
    void setPrefs(prefsStore* p) { prefs_ = p; }
    void setNotifier(notifier* n) { notifier_ = n; }
    // The player closed the window; the window link's reader task.
    void windowClosed();
    // The window cannot show its page (true): pairing codes go to the tray as without a
    // window, the current one at once. Or a later start showed it (false): the page shows the
    // code again and the tray's pairing box closes. Any task.
    void windowDown(bool down);
    // What "openReport" does: show the player the saved copy of the last report. Composition
    // only; empty: nothing.
    void setReportViewer(std::function<void()> f) { openReport_ = std::move(f); }
    // What makes a language choice the process's language (applyLanguageChoice: the choice,
    // or for "auto" Windows' language). Composition only; empty: the language stays.
    void setLanguageApplier(std::function<void(std::string_view)> f) { applyLanguage_ = std::move(f); }
    // The player's choice from the page: kept in the settings, applied at once to the tray and
    // the page. A text that is no choice is refused with a log line.
    void setLanguage(const std::string& choice);

    // The agent's task. A status of a linked PC ends the pairing for showPairCode. What the
    // screen knows of the game (setScreenGame) overrides the status's GameRunning.
    void setStatus(const status& s) override;
    // The game was seen to start (`running`) or end at `at`, between heartbeats; the page, the
    // tray and the notifications follow at once. Any task.
    void setScreenGame(bool running, timePoint at);
    // With a window: shows it for the first code of a pairing only, and not while a program
    // runs full screen (the next code then tries again); a renewed code reaches the page and
    // the tray through setStatus alone. Without a window: the tray's showPairCode, every code.
    void showPairCode(const std::string& code, const std::string& link) override;

    void setAgent(agentControl* a);
    // Composition: the updater whose state the page and tray show; the bridge registers its
    // listener there. `u` must outlive the bridge.
    void setUpdater(updateControl* u);
    // The updater's state changed: a fresh viewState, and the tray's status.
    void updateChanged();
    // Builds the viewState for `s` and hands it to the window; nothing without one.
    void pushState(const status& s);
    // The agent's current status to the window.
    void pushNow();
    // One page command; the window link's reader task, one command at a time.
    void handle(const windowCmd& c);

private:
    // Hands the window the newest state until no newer one is waiting: one caller at a time
    // pushes, each state built when it is pushed, so an older state never lands after a
    // newer one; a caller that finds another pushing leaves its state to it.
    void pushLatest();

    std::string webBase_;
    std::string version_;
    localState& st_;
    trayUI* tray_ = nullptr;
    std::shared_ptr<windowHost> win_;
    std::function<bool()> fullScreen_;
    prefsStore* prefs_ = nullptr;
    notifier* notifier_ = nullptr;
    std::function<void()> openReport_;
    std::function<void(std::string_view)> applyLanguage_;

    [[nodiscard]] updateControl* updaterNow();

    std::mutex mu_;  // guards the fields below
    agentControl* agent_ = nullptr;
    updateControl* updater_ = nullptr;
    bool pairShown_ = false;   // the window was shown for this pairing's code
    bool windowDown_ = false;  // the window cannot show its page: the tray stands in
    status wanted_;            // the status to push next, unless fromAgent_
    bool fromAgent_ = false;   // push the agent's snapshot, taken at push time
    bool dirty_ = false;       // a push is wanted
    bool pushing_ = false;     // a caller is in pushLatest
    screenGame screen_;
};

}  // namespace vt
