#pragma once
// The window host: the window process's one top-level window with the web view in it, its
// window thread, and the free functions the main process uses before any window exists.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/handle_windows.hpp"
#include "base/serial.hpp"
#include "desktop/page_contract.hpp"
#include "desktop/window/embed_windows.hpp"
#include "desktop/window/placement.hpp"

namespace vt {

// Per-monitor (v2) DPI awareness where the system offers it; the manifest already asks for
// it, this covers starts that bypass the manifest. The result is ignored.
void enableDPIAwareness();

// "window.vtac && window.vtac.update(" + state + ")" for a state from pageState (the page
// contract's re-encoding, which leaves nothing in the text that could end the call early).
[[nodiscard]] std::wstring updateScript(std::string_view state);

// The wake-up message: the window thread runs the jobs queued up to number WPARAM.
inline constexpr UINT wakeUpMessage = WM_APP + 1;

// The calls by which the host brings its window to the user, in this order: IsIconic; then
// ShowWindow with SW_RESTORE for a minimised window, else SW_SHOW (SW_SHOWMAXIMIZED at the
// first showing of a window whose saved placement was maximised); then SetForegroundWindow.
// The product's are user32's; a test's record them and pass them on. Windows lets a process
// take the foreground only when the process that has it allows it (the main process calls
// AllowSetForegroundWindow for this process before it asks for a show); without that
// permission SetForegroundWindow fails and the system flashes the taskbar button instead,
// which is what a window asked to show from the background should do.
struct raiseCalls {
    std::function<bool(HWND)> isIconic;
    std::function<void(HWND, int)> showWindow;
    std::function<bool(HWND)> setForegroundWindow;
};
[[nodiscard]] raiseCalls systemRaiseCalls();

class acWindow : public std::enable_shared_from_this<acWindow> {
public:
    acWindow(std::function<void(const windowCmd&)> onCmd, std::wstring dataDir, bool debug, webViewFactory embed,
             raiseCalls raise);
    acWindow(const acWindow&) = delete;
    acWindow& operator=(const acWindow&) = delete;

    // Any task. The first call starts the window thread, which creates the window where
    // choosePlacement puts it and raises it; later ones restore and raise the window (see
    // raiseCalls); after the window thread has ended, nothing.
    void show();
    // Any task. The first call as show's, but the window comes up behind the foreground window
    // (SW_SHOWNOACTIVATE, at its normal size: Windows has no maximised showing that leaves the
    // foreground alone) and SetForegroundWindow is not called; later calls do nothing.
    void showBehind();
    // Any task. Keeps the state (re-encoded by pageState; other text is dropped) as the
    // newest and hands it to a ready page.
    void push(const std::string& stateJSON);
    // Any task: queues the window's destruction on the window thread.
    void close();
    // Any task: queues `job` for the window thread. Jobs run in the order they were queued,
    // each at its own place among the window's posted messages: after every message posted
    // to the window before run was called (a close the player asked for first, say).
    void run(std::function<void()> job);
    // Blocks until the window thread has ended.
    void waitDone();
    // The same for at most `limit`; false when the thread still runs.
    [[nodiscard]] bool waitDoneFor(std::chrono::milliseconds limit);

    // Runs on the window thread when the player closes the window (WM_CLOSE), before it is
    // destroyed; close() does not run it. Set before the first show.
    std::function<void()> onUserClose;

    // The window thread has been started and not ended (any task).
    [[nodiscard]] bool started() const;
    // The window, or null before it exists and after its destruction (any task).
    [[nodiscard]] HWND hwnd() const;

    // Window thread only (the window procedure and the web view's events). drain runs the
    // queued jobs numbered up to `upTo`.
    void drain(std::uint64_t upTo);
    void onSize();
    void onMove();
    void pageMessage(std::string_view text);
    // Moves the keyboard focus into the page; false while there is no web view yet.
    bool focusPage();
    // Writes the window's placement to the state folder's window.json (see savedPlacement):
    // at the end of a move or resize, at the end of the session and when the window is
    // destroyed. A failure is logged once per process.
    void savePlacement();

    // The file that keeps the placement; empty without a state folder.
    [[nodiscard]] std::wstring placementPath() const;

private:
    // Starts the window thread (show's first call); started_ is set.
    void startThread();
    void loop();
    void runScript(const std::string& state);
    void raise(bool first);
    void trackNormal();

    const std::function<void(const windowCmd&)> onCmd_;
    const std::wstring dataDir_;
    const bool debug_;
    const webViewFactory embed_;

    mutable std::mutex mu_;  // guards started_, ended_, hwnd_, pageReady_, pending_, queued_, lastState_
    bool started_ = false;
    bool ended_ = false;  // the window thread has ended: show does nothing any more
    HWND hwnd_ = nullptr;
    bool pageReady_ = false;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> pending_;  // numbered in queue order
    std::uint64_t queued_ = 0;                                             // the last job's number
    std::string lastState_;

    const raiseCalls raise_;
    serialTasks cmds_{"ventana"};  // hands the page's commands to onCmd_

    std::unique_ptr<webView> web_;  // window thread only
    bool openMaximized_ = false;    // window thread only: the first showing maximises
    bool openBehind_ = false;       // set before the window thread starts: the first showing
                                    // leaves the foreground alone
    bool focusing_ = false;         // window thread only: focusPage is under way
    pixelRect normal_{};            // window thread only: the last outer rectangle neither
                                    // maximised nor minimised, in screen pixels
    uniqueHandle done_;             // manual-reset event, set once when the window thread ends
};

// The window host with WebView2; idle until the first show.
[[nodiscard]] std::shared_ptr<acWindow> newACWindow(std::function<void(const windowCmd&)> onCmd, std::wstring dataDir,
                                                    bool debug);
// The same with another web view and other raise calls (tests).
[[nodiscard]] std::shared_ptr<acWindow> newACWindow(std::function<void(const windowCmd&)> onCmd, std::wstring dataDir,
                                                    bool debug, webViewFactory embed,
                                                    raiseCalls raise = systemRaiseCalls());

// The monitors as the placement rules see them: each one's work area and effective DPI
// (GetDpiForMonitor where shcore offers it, else the system DPI), and the one under the
// cursor (the nearest when the cursor is on none).
[[nodiscard]] std::vector<monitorArea> monitorAreas();
[[nodiscard]] monitorArea monitorUnderCursor();

// The window of class "VeltranoACWindow", titled "Veltrano AC", with outer rectangle `r`
// (screen pixels) and the dark caption, whose window procedure serves `host` (which must
// outlive the window). Not yet visible. Window thread.
[[nodiscard]] result<HWND> createMainWindow(const pixelRect& r, acWindow* host);

}  // namespace vt
