#pragma once
// The window process link. In the main process `uiProcess` starts a second instance of this
// executable in window mode ("--ui") and talks to it over its standard input and output, one
// JSON object per line (desktop/link/uiproto.hpp); a failure there ends at most that process. In
// the window process `runUIProcess` drives the window host from those lines.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "desktop/page_contract.hpp"
#include "desktop/link/uiproto.hpp"
#include "desktop/window_host.hpp"

namespace vt {

// Main process's end. show, push and close may be called from any task and never wait on the
// window process: under `mu` they only append whole lines to that process's queue, in call
// order, and a writer task per window process, the only owner of its input pipe, writes them
// in that order. A window process that stops reading (its queue grows past `limits`) is taken
// as hung: it is logged, terminated and forgotten, and the next show starts a fresh one.
// Commands from the window process reach `onCmd` on that process's reader task, one at a
// time, without `mu` held, so a handler may call show and push.
//
// A show line that its window process does not confirm (it was ending: the user had just
// closed the window) is not lost: when that process has ended with a show still unconfirmed,
// a new window process is started in its place, unless it was closed by `close`.
//
// A window process that cannot show the page is reported to the fail-safe (setFailsafe) with
// one log line, and nothing is started in its place: it ended before its page said "ready"
// (other than by the player's close or by `close`), it ended with exit status 1 (a web-view
// failure, at any time), its page did not say "ready" within `limits::readyWait` (it is then
// terminated), or it could not be started.
class uiProcess final : public windowHost, public std::enable_shared_from_this<uiProcess> {
public:
    // The program started as the window process: its full path (UTF-16). Production uses this
    // executable's own path.
    using programPath = std::function<result<std::wstring>()>;
    // Lets the process with this id take the foreground (AllowSetForegroundWindow in
    // production); called before each show line is queued and once a window process has
    // started, so that the window can come to the front when this process has that right.
    using foregroundGrant = std::function<void(unsigned long pid)>;

    // When a window process counts as hung, checked as each line is queued.
    struct limits {
        std::size_t maxUnwritten = 4u << 20;  // bytes queued or being written, the new line included
        std::chrono::steady_clock::duration maxStall = std::chrono::seconds(10);  // one write in progress
        // From the start to the page's first "ready": a blank or black window past it is hung.
        std::chrono::milliseconds readyWait = std::chrono::seconds(20);
    };

    uiProcess(std::string apiBase, bool debug, std::function<void(const windowCmd&)> onCmd, programPath program,
              limits lim, foregroundGrant grant);

    void close() override;
    void push(const std::string& stateJSON) override;
    void show() override;
    // The foreground window belongs to the running window process and is neither hidden nor
    // minimised.
    [[nodiscard]] bool inFront() override;
    // With no window process: starts one that opens its window without taking the foreground
    // (--window-behind); with one: nothing.
    void showBehind() override;
    // A window process runs and its window has not been closed.
    [[nodiscard]] bool open() override;

    // `f` runs on a window process's reader task each time the player closes its window.
    // Set once, at composition, before the first show.
    void setOnUserClose(std::function<void()> f);
    // `onReady` runs on a window process's reader task at its page's first "ready"; `onFailed`
    // once for each window process that could not show the page, on its waiter task or on the
    // task whose show could not start one. Set once, at composition, before the first show.
    void setFailsafe(std::function<void()> onReady, std::function<void()> onFailed);

    // Whether a window process is recorded (it runs, or has ended and its waiter has not yet
    // cleared it).
    [[nodiscard]] bool running();

private:
    struct child;

    // Starts a window process and records it; the caller holds mu_ and none is recorded.
    // False when none could be started (logged); the caller reports it after releasing mu_.
    bool startLocked(bool behind = false);
    void reportFailed();
    // Queues one line for the current window process; false when it was not queued. The
    // caller holds mu_.
    bool sendLocked(const uiMessage& m);
    // Terminates and forgets the current window process; the caller holds mu_.
    void dropLocked();
    // The writer task of one window process, the only user of its input pipe.
    void writeLines(const std::shared_ptr<child>& c);
    // The reader task of one window process: its output until the end, a read error or a
    // line over 64 KiB.
    void readCommands(byteSource& r, const std::shared_ptr<child>& c);
    // The waiter task of one window process.
    void wait(const std::shared_ptr<child>& c);

    const std::string apiBase_;
    const bool debug_;
    const std::function<void(const windowCmd&)> onCmd_;
    const programPath program_;
    const limits limits_;
    const foregroundGrant grant_;

    std::mutex mu_;
    std::shared_ptr<child> cmd_;  // the running window process, if any
    std::string lastState_;       // never cleared; replayed to every new window process
    std::function<void()> onUserClose_;
    std::function<void()> onReady_;
    std::function<void()> onFailed_;
};

// The link for this executable, started as "<exe> --ui --api <apiBase> [--debug-ui]".
[[nodiscard]] std::shared_ptr<uiProcess> newUIProcess(std::string apiBase, bool debug,
                                                      std::function<void(const windowCmd&)> onCmd);
// The same with another program in the executable's place, other limits and another
// foreground grant (tests; an empty grant grants nothing).
[[nodiscard]] std::shared_ptr<uiProcess> newUIProcess(std::string apiBase, bool debug,
                                                      std::function<void(const windowCmd&)> onCmd,
                                                      uiProcess::programPath program, uiProcess::limits lim = {},
                                                      uiProcess::foregroundGrant grant = {});

// The window process's body: shows the window at once (`behind`: without taking the
// foreground), relays page commands to standard output as lines and acts on the lines of
// standard input. Returns 0 when the window has closed (after "quit", the end of input, or the
// user closing it).
int runUIProcess(bool debug, bool behind = false);

}  // namespace vt
