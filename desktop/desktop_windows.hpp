#pragma once
// Desktop mode: the tray, the optional window and the agent on a task of its own.
#include <functional>
#include <memory>
#include <string>

#include "agent/status.hpp"
#include "base/ctx.hpp"
#include "desktop/page_contract.hpp"
#include "desktop/window_host.hpp"
#include "state/restart_note.hpp"

namespace vt {

// What the window link reports: every page command (`onCmd`) and each close of the window by
// the player (`onClosed`), on the link's reader task; a window process's first "ready"
// (`onReady`) and each start that could not show the page (`onFailed`), see windowGuard.
struct windowEvents {
    std::function<void(const windowCmd&)> onCmd;
    std::function<void()> onClosed;
    std::function<void()> onReady;
    std::function<void()> onFailed;
};

// How desktop mode gets its window. `available` says whether the machine can show one
// (WebView2); `create` makes the window link. Both empty: no window.
struct windowSeam {
    std::function<bool()> available;
    std::function<std::shared_ptr<windowHost>(const std::string& webBase, bool debugUI, windowEvents events)> create;
};

// The seam of this build.
[[nodiscard]] windowSeam defaultWindowSeam();

struct desktopOptions {
    std::string webBase;  // the --api value exactly as typed
    bool debugUI = false;
    bool background = false;
    bool windowBehind = false;  // the window opens behind the other windows (after an update)
    ctx root;
    std::function<void()> cancel;  // cancels `root`
    tokenStore* store = nullptr;
    reportStore* reports = nullptr;    // may be null: no copy of the reports
    std::function<void()> openReport;  // shows the copy of the last report; may be empty
    // The installer's request to close: the event the tray's loop waits on (a HANDLE, null
    // without one) and what answers it with the note to leave and the quit to run.
    void* quitEvent = nullptr;
    std::function<void(const restartNote&, const std::function<void()>& quit)> answerQuit;
    // Calls its argument, on a task of its own, each time a second start asks for the window;
    // may be empty.
    std::function<void(std::function<void()>)> watchShow;
};

// Runs desktop mode on the calling (main) thread until the user quits. The agent's task is
// left running: the caller ends the process without waiting for it. Returns the exit code.
[[nodiscard]] int runDesktop(const desktopOptions& o, const windowSeam& seam);

}  // namespace vt
