#pragma once
// The tray icon and its menu (`trayUI`), with the small interfaces it reaches the system
// through: the tray facility, the shell and the local settings. Portable; no Win32.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/status.hpp"
#include "base/error.hpp"

namespace vt {

// A notification-area icon with a context menu. Items are numbered in the order they are
// added, from 0, separators not counted. Every operation except `run` may be called from any
// thread, before or during `run`.
class trayFacility {
public:
    virtual ~trayFacility() = default;
    // Runs the message loop on the calling thread. Once the icon exists, `onReady` runs, on
    // this thread before the loop's first message or on a task of its own (it must not wait
    // for the loop); `onExit` runs on this thread after the loop ended, before returning.
    // Fails when the icon's window cannot be made.
    [[nodiscard]] virtual error run(std::function<void()> onReady, std::function<void()> onExit) = 0;
    // The program's tray icon of agent state `state` (stateStarting .. stateOffline; any other
    // value: the starting one), built into the program.
    virtual void setIcon(int state) = 0;
    virtual void setTooltip(const std::string& text) = 0;
    [[nodiscard]] virtual int addItem(const std::string& title, const std::string& tooltip) = 0;
    [[nodiscard]] virtual int addCheckItem(const std::string& title, const std::string& tooltip, bool checked) = 0;
    virtual void addSeparator() = 0;
    virtual void setTitle(int item, const std::string& title) = 0;
    virtual void disable(int item) = 0;
    virtual void check(int item) = 0;
    virtual void uncheck(int item) = 0;
    [[nodiscard]] virtual bool checked(int item) = 0;
    virtual void show(int item) = 0;
    virtual void hide(int item) = 0;
    // The menu's default item (drawn bold): the one a primary click on the icon stands for.
    virtual void setDefault(int item) = 0;
    // `handler` runs on the loop's thread for each click on an item that is shown and not
    // disabled, one at a time (a click while it runs, from a modal loop inside it, is dropped).
    // Clicks before it is set are dropped.
    virtual void deliverClicks(std::function<void(int)> handler) = 0;
    // What a primary click on the icon does; without one it opens the menu. `f` runs on the
    // loop's thread and must return at once.
    virtual void setPrimaryAction(std::function<void()> f) = 0;
    // Removes the icon and ends the loop; idempotent.
    virtual void quit() = 0;
    // A notification from the icon: `title` over `text`, with the program's own icon, left out
    // by the shell while the user does not want to be disturbed. Texts longer than the shell's
    // fields are cut (see fitField). A facility without notifications shows nothing.
    virtual void notify(const std::string& title, const std::string& text) {
        (void)title;
        (void)text;
    }
    // Runs `f` once on the loop's thread after `delay`, in place of one still waiting; nothing
    // runs or waits while none is armed. False when the facility cannot (the caller then
    // decides at its next event).
    [[nodiscard]] virtual bool runAfter(std::chrono::milliseconds delay, std::function<void()> f) {
        (void)delay;
        (void)f;
        return false;
    }
};

// `text` cut to fit a fixed UTF-16 field of `capacity` units, its terminating zero included:
// at most capacity - 1 units, and never the first half of a surrogate pair at the end.
[[nodiscard]] std::wstring fitField(std::wstring_view text, std::size_t capacity);

// An information box that stays up on a thread of its own until the user closes it or
// `close` is called. Any thread.
class infoBox {
public:
    virtual ~infoBox() = default;
    // Replaces the box's text in place.
    virtual void setText(const std::string& text) = 0;
    // Closes the box; idempotent, and harmless once the user closed it.
    virtual void close() = 0;
    // False once the user closed it or `close` was called.
    [[nodiscard]] virtual bool isOpen() = 0;
};

// The Windows shell as the desktop uses it. Any thread.
class desktopShell {
public:
    virtual ~desktopShell() = default;
    // Hands a URL, folder or file to the shell; silent on failure. May return before the shell
    // has it (the Windows shell opens on the tray's loop thread while that runs).
    virtual void openURL(const std::string& target) = 0;
    // An information box with no owner window (MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    // returns at once.
    [[nodiscard]] virtual std::shared_ptr<infoBox> openBox(const std::string& caption, const std::string& text) = 0;
    // A Yes/No question with no owner window, No preselected; blocks until answered. True
    // for Yes.
    [[nodiscard]] virtual bool ask(const std::string& caption, const std::string& text) = 0;
};

// Settings and files of the local state that the desktop reads and changes. Any thread.
class localState {
public:
    virtual ~localState() = default;
    [[nodiscard]] virtual bool autostartEnabled() = 0;
    [[nodiscard]] virtual error setAutostart(bool on) = 0;
    [[nodiscard]] virtual result<std::string> stateDir() = 0;
    // Writes the licence notices text to `path`, creating or truncating it.
    [[nodiscard]] virtual error writeNotices(const std::string& path) = 0;
};

// The status line for `s` in the process's language, in the window's words: "Protegido" (the
// window's badge) where the log's status text says "Activo", and while offline the title the
// window shows for the kind of failure.
[[nodiscard]] std::string trayStatusText(const status& s);
// The tooltip for `s`: "Veltrano AC: " and the status line; while offline, a second line
// with the hint for the kind of failure.
[[nodiscard]] std::string trayTooltip(const status& s);

// The text of the pairing message box for `code` and `link`.
[[nodiscard]] std::string pairCodeMessage(const std::string& code, const std::string& link);
// The question "Salir" asks while the game runs.
[[nodiscard]] std::string quitWhilePlayingQuestion();
// The question the first "Salir" of an installation asks while no game runs.
[[nodiscard]] std::string firstQuitQuestion();

// One per process. The facility, shell and settings are shared and must outlive it.
class trayUI {
public:
    // `openWindow` may be empty (no window).
    trayUI(trayFacility& facility, desktopShell& sh, localState& st, std::string webBase, std::function<void()> quit,
           std::function<void()> openWindow);
    ~trayUI();
    trayUI(const trayUI&) = delete;
    trayUI& operator=(const trayUI&) = delete;

    // Called after a successful change of start with Windows from the menu, on the loop's
    // thread. Set before `run`.
    std::function<void()> onAutostart;
    // The "retry now" of the agent, on the loop's thread; with it the menu has a "Reintentar
    // ahora" item, shown while offline. Set before `run`.
    std::function<void()> onRetry;
    // True the first time it is called in an installation, and from then on false (it records
    // the call): the first "Salir" says what quitting means and asks, once. Called on the loop's
    // thread; empty: never asks. Set before `run`.
    std::function<bool()> firstQuit;

    // The facility's loop on the calling thread; returns after the quit item was chosen.
    [[nodiscard]] error run();
    // Builds the menu, shows the remembered status and takes the menu's clicks from then on
    // (on the facility's loop thread); called once by the facility.
    void onReady();
    // Any task, before or after onReady.
    void setStatus(const status& s);
    // While on, the status item and tooltip say that an update is being installed. Any task.
    void setUpdating(bool on);
    // The process's language changed (setCurrentLang): the menu, the status line, the tooltip
    // and an open pairing box are said again in it. Any task, before or after onReady.
    void languageChanged();
    // The first code of a pairing opens `link` and a message box with the code; a renewed
    // code while that box is up only replaces its text. The box closes when the pairing ends
    // (a status that is no longer pairing, or has no code).
    void showPairCode(const std::string& code, const std::string& link);
    // The window shows the pairing again: the box closes, and a later showPairCode presents
    // the code as the first of a pairing. Any task.
    void closePairCode();
    // Sets the check mark of the start-with-Windows item to what is registered now; nothing
    // before the menu exists. Calls from several tasks are ordered: the mark ends on a read
    // made after the last change.
    void syncAutostart();
    void openURL(const std::string& target);
    // Writes THIRD_PARTY_NOTICES.txt in the state folder and opens it.
    void showNotices();

private:
    // Shows last_ until no newer status is waiting; returns at once while another caller does.
    void showLatest();
    // The loop's thread, one click at a time.
    void onClick(int item);

    trayFacility& fac_;
    desktopShell& sh_;
    localState& st_;
    std::string webBase_;
    std::function<void()> quit_;
    std::function<void()> openWindow_;

    std::mutex mu_;  // guards the fields below
    bool ready_ = false;
    status last_;
    int lastState_ = -1;
    bool updating_ = false;
    bool dirty_ = false;    // last_ is not shown yet
    bool showing_ = false;  // a caller is in showLatest

    bool autoDirty_ = false;    // the check mark may be out of date
    bool autoSyncing_ = false;  // a caller is in syncAutostart
    int windowIt_ = -1, statusIt_ = -1, pairIt_ = -1, retryIt_ = -1, openIt_ = -1, autoIt_ = -1, licIt_ = -1,
        quitIt_ = -1;
    bool pairPresented_ = false;        // the current pairing has presented its code
    std::shared_ptr<infoBox> pairBox_;  // that code's box
};

}  // namespace vt
