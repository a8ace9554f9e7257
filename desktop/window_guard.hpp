#pragma once
// The window's fail-safe. A web view that is present but cannot show the page (a damaged
// runtime, a policy that blocks it, a GPU process that dies at start) must never leave the
// player with a tray icon and no way to link the PC: while the window cannot show its page the
// tray presents what the window would (the pairing code in a message box, the pairing page in
// the browser), and window starts are retried a few times with a growing pause, then only when
// the player asks. Portable; no Win32.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/status.hpp"
#include "desktop/window_host.hpp"

namespace vt {

// The pause before the next automatic window start after `failures` failed starts in a row
// (1-based): 5 s, 30 s, 5 min; none from the fourth on (then only the player's request).
[[nodiscard]] std::optional<std::chrono::milliseconds> windowRetryPause(int failures);

// The question "Abrir Veltrano AC" asks while the window cannot open: the status, that the
// window could not open, and whether to try again.
[[nodiscard]] std::string windowDownQuestion(const status& s);

// What the guard needs of the world. Every hook is called without the guard's lock held.
struct windowGuardHooks {
    // Runs `f` once after `d`, on a task of its own (a test's runs it on its own clock).
    std::function<void(std::chrono::milliseconds d, std::function<void()> f)> after;
    // Runs `f` on a task of its own (the question blocks until answered).
    std::function<void(std::function<void()> f)> spawn;
    // Asks the player whether to try the window again; blocks; true for yes.
    std::function<bool()> askRetry;
    // True while the window should not come up by itself (a program runs full screen): an
    // automatic start then waits one more pause. Empty: never.
    std::function<bool()> quiet;
    // true: the window could not show its page and the tray stands in for it; false: a later
    // start showed the page and the window takes over again. On the task that saw the change.
    std::function<void(bool down)> onDown;
};

// The window as the bridge reaches it, in front of the window link (`inner`). The link reports
// each window process's first "ready" (pageReady) and each start that could not show the page
// (startFailed: the process ended before its page was ready or with a web-view failure, hung
// without "ready", or could not be started). Any task; the guard lives as long as the process.
class windowGuard final : public windowHost, public std::enable_shared_from_this<windowGuard> {
public:
    windowGuard(std::shared_ptr<windowHost> inner, windowGuardHooks hooks);

    void close() override;
    void push(const std::string& stateJSON) override;
    // While the window is up or has not failed: the link's show. While it cannot show its
    // page: the question of windowDownQuestion (one at a time), and a start on yes.
    void show() override;
    // The link's answer: a window that cannot show its page is never in front.
    [[nodiscard]] bool inFront() override;
    // While the window is up or has not failed: the link's; otherwise nothing (no question
    // that the player did not ask for) and not open.
    void showBehind() override;
    [[nodiscard]] bool open() override;

    void pageReady();
    void startFailed();
    // The window cannot show its page now.
    [[nodiscard]] bool down();

private:
    // Neither closed nor down.
    bool up();
    void retry(unsigned generation);
    void arm(std::chrono::milliseconds pause, unsigned generation);

    const std::shared_ptr<windowHost> inner_;
    const windowGuardHooks hooks_;

    std::mutex mu_;  // guards the fields below
    bool down_ = false;
    bool closed_ = false;
    bool asking_ = false;
    int failures_ = 0;    // failed starts since the page was last ready
    unsigned timer_ = 0;  // the armed automatic start's number; a change disarms it
};

}  // namespace vt
