#pragma once
// What the desktop tells the player through the tray icon's notifications, decided from the
// agent's statuses, the updater's state and the window's closing. Portable; no Win32.
//
// A notification per change of what matters to the player: the protection lost while the game
// runs and back again, the PC linked by a pairing, an update that waits for the player, the
// first close of the window. The protection and the link follow the status, which can flap: a
// change shows only once the status has kept still for `settleTime`, as the last state reached,
// and nothing when that state is the one last told (or the one at start). Nothing shows while
// the switch in Ajustes is off or a program runs full screen, nor the link while the window is
// in front (it says so itself); what is left out then is gone, not kept for later.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/status.hpp"
#include "lang/lang.hpp"
#include "state/prefs.hpp"
#include "update/update_state.hpp"

namespace vt {

// One notification.
struct notice {
    std::string Title;
    std::string Text;
    // The title's key: which notification this is, whatever the language (the log names it in
    // Spanish).
    textKey Key = textKey::notifyLinkedTitle;
    bool operator==(const notice&) const = default;
};

// The texts, in the process's language.
[[nodiscard]] notice protectionLostNotice();
[[nodiscard]] notice protectionBackNotice();
[[nodiscard]] notice linkedNotice();
[[nodiscard]] notice firstCloseNotice();
[[nodiscard]] notice updateWaitsNotice(const std::string& version);
[[nodiscard]] notice outdatedCopyNotice();
[[nodiscard]] notice updatedNotice(const std::string& version);

inline constexpr std::chrono::seconds settleTime{10};

// How the notifier reaches the rest. `wakeAfter` arms a one-shot call of `wake` after the
// delay, replacing one armed before (false when it cannot: the notifier then settles at the
// next event); it is armed only while a change waits to settle.
struct notifierHooks {
    std::function<void(const notice&)> show;
    std::function<bool(std::chrono::milliseconds, std::function<void()>)> wakeAfter;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<bool()> fullScreen;  // empty: never
    // The window is open, not minimised and in front, so the player sees its home view; empty:
    // never. Its "Esta PC" card says the link itself, so the link is not notified then.
    std::function<bool()> windowInFront;
};

// Any task; the hooks and the settings store are called without the notifier's lock.
class notifier {
public:
    // `prefs` must outlive the notifier.
    notifier(notifierHooks h, prefsStore& prefs);

    // Every status of the agent; `selfUpdates`: this copy installs its updates itself.
    void onStatus(const status& s, bool selfUpdates);
    // Every change of the updater's state.
    void onUpdate(const updateState& u);
    // The player closed the window (not the program closing it).
    void onWindowClosed();
    // The armed wake came.
    void wake();

private:
    // What the status says about the player's protection.
    enum class guard { idle, safe, lost };
    struct view {
        guard g = guard::idle;
        bool linked = false;
        bool operator==(const view&) const = default;
    };
    static view viewOf(const status& s);
    // Settles a change that has kept still long enough; the caller holds mu_. Returns what
    // to show.
    std::vector<notice> settleLocked(std::chrono::steady_clock::time_point now);
    // Shows `n` unless the switch is off or a program runs full screen; true when shown.
    bool emit(const notice& n);
    void armFor(std::chrono::steady_clock::duration d);

    const notifierHooks h_;
    prefsStore& prefs_;

    std::mutex mu_;  // guards the fields below
    bool started_ = false;
    view told_;             // what the player was last told (at start: the first status)
    view latest_;           // the last status's view
    bool pending_ = false;  // latest_ differs from told_ and waits to settle
    std::chrono::steady_clock::time_point changedAt_{};
    bool armed_ = false;        // a wake is armed
    bool pairedSince_ = false;  // a pairing was on offer since the link was last told
    bool outdated_ = false;
    updatePhase phase_ = updatePhase::idle;
    bool toldUpdated_ = false;
    bool closing_ = false;  // a first-close hint is being shown
};

}  // namespace vt
