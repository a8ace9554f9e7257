#pragma once
// Hand-written fakes of the desktop's system interfaces: the tray facility, the shell, the
// local state and the window. Each records what it was asked under its own lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "inspect/test_util.hpp"  // logCapture
#include "state/prefs.hpp"
#include "desktop/tray/tray.hpp"
#include "desktop/window_host.hpp"

namespace vt::testing {

using namespace std::chrono_literals;

// Waits up to 10 s for `pred` (generous: CI runs many test programs at once).
template <class F>
bool eventually(F pred) {
    // Each sleep lasts at least 1 ms, so on a busy machine the wait can exceed 10 s. `pred` runs
    // on the caller's thread with no lock held and must do its own locking.
    for (int i = 0; i < 10000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

struct fakeItem {
    int id = -1;  // -1 for separators
    std::string title, tooltip;
    bool checkItem = false, checked = false, disabled = false, hidden = false;
};

// Clicks reach the handler as the product's facility delivers them: on the thread that runs
// the loop, one at a time, only for items that are shown and enabled.
class fakeTray : public trayFacility {
public:
    error run(std::function<void()> onReady, std::function<void()> onExit) override {
        std::thread ready(std::move(onReady));
        {
            std::unique_lock lk(mu);
            looping = true;
            for (;;) {
                cv.wait(lk, [&] { return quits > 0 || !queued.empty(); });
                if (quits > 0) break;
                const int id = queued.front();
                queued.erase(queued.begin());
                std::function<void(int)> h;
                for (const auto& i : items)
                    if (i.id == id && id >= 0 && !i.hidden && !i.disabled) h = handler;
                lk.unlock();
                if (h) h(id);
                lk.lock();
                ++handled;
                cv.notify_all();
            }
            looping = false;
            queued.clear();
        }
        cv.notify_all();
        ready.join();
        onExit();
        return {};
    }
    void setIcon(int state) override {
        std::lock_guard lk(mu);
        icons.push_back(state);
    }
    void setTooltip(const std::string& t) override {
        std::lock_guard lk(mu);
        tooltip = t;
    }
    int addItem(const std::string& title, const std::string& tip) override { return add(title, tip, false, false); }
    int addCheckItem(const std::string& title, const std::string& tip, bool on) override {
        return add(title, tip, true, on);
    }
    void addSeparator() override {
        std::lock_guard lk(mu);
        items.push_back(fakeItem{});
    }
    void setTitle(int id, const std::string& t) override {
        edit(id, [&](fakeItem& i) { i.title = t; });
    }
    void disable(int id) override {
        edit(id, [](fakeItem& i) { i.disabled = true; });
    }
    void check(int id) override {
        edit(id, [](fakeItem& i) { i.checked = true; });
    }
    void uncheck(int id) override {
        edit(id, [](fakeItem& i) { i.checked = false; });
    }
    bool checked(int id) override {
        bool on = false;
        edit(id, [&](fakeItem& i) { on = i.checked; });
        return on;
    }
    void show(int id) override {
        edit(id, [](fakeItem& i) { i.hidden = false; });
    }
    void hide(int id) override {
        edit(id, [](fakeItem& i) { i.hidden = true; });
    }
    void setDefault(int id) override {
        std::lock_guard lk(mu);
        defaultItem = id;
    }
    void deliverClicks(std::function<void(int)> h) override {
        std::lock_guard lk(mu);
        handler = std::move(h);
    }
    void setPrimaryAction(std::function<void()> f) override {
        std::lock_guard lk(mu);
        primary = std::move(f);
    }
    void quit() override {
        {
            std::lock_guard lk(mu);
            ++quits;
        }
        cv.notify_all();
    }
    void notify(const std::string& title, const std::string& text) override {
        std::lock_guard lk(mu);
        notes.push_back(title + "|" + text);
    }
    // Records the one-shot wake; a test's clock fires it (takeWake).
    bool runAfter(std::chrono::milliseconds delay, std::function<void()> f) override {
        std::lock_guard lk(mu);
        if (!timers) return false;
        wakeDelay = delay;
        wake = std::move(f);
        ++arms;
        return true;
    }
    std::function<void()> takeWake() {
        std::lock_guard lk(mu);
        return std::exchange(wake, nullptr);
    }
    std::vector<std::string> notesNow() {
        std::lock_guard lk(mu);
        return notes;
    }

    // Clicks the item with title `title` and waits until the loop has taken the click (and
    // handled it, where the item takes clicks); false when no loop runs to take it.
    bool click(const std::string& title) {
        const int id = item(title).id;
        std::unique_lock lk(mu);
        if (!looping || quits > 0) return false;
        queued.push_back(id);
        const int ticket = handled + static_cast<int>(queued.size());
        cv.notify_all();
        cv.wait_for(lk, 10s, [&] { return handled >= ticket || !looping; });
        return handled >= ticket;
    }
    fakeItem item(const std::string& title) {
        std::lock_guard lk(mu);
        for (const auto& i : items)
            if (i.id >= 0 && i.title.rfind(title, 0) == 0) return i;
        return {};
    }
    // The menu takes clicks.
    bool readyDone() {
        std::lock_guard lk(mu);
        return looping && handler != nullptr;
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<fakeItem> items;
    std::vector<int> icons;  // the states whose icons were set, in order
    std::string tooltip;
    std::function<void()> primary;
    int defaultItem = -1;
    int quits = 0;
    std::vector<std::string> notes;  // "title|text" per notification
    bool timers = true;              // runAfter works
    std::function<void()> wake;      // the armed one-shot, if any
    std::chrono::milliseconds wakeDelay{0};
    int arms = 0;

    std::function<void(int)> handler;  // set by deliverClicks
    bool looping = false;              // run's loop takes clicks
    std::vector<int> queued;           // clicks the loop has not taken yet
    int handled = 0;                   // clicks the loop has taken

private:
    int add(const std::string& title, const std::string& tip, bool checkItem, bool on) {
        std::lock_guard lk(mu);
        // Ids count up from 0 in the order of the calls. The fields not listed, `disabled` and
        // `hidden`, keep their false defaults.
        fakeItem i{next++, title, tip, checkItem, on};
        items.push_back(i);
        return i.id;
    }
    template <class F>
    void edit(int id, F&& f) {
        // `f` runs with `mu` held, so it may touch only the item it is given. Unknown and negative
        // ids change nothing.
        std::lock_guard lk(mu);
        for (auto& i : items)
            if (i.id == id && id >= 0) f(i);
    }
    int next = 0;
};

// A message box that stays up until the user (`userCloses`) or the program closes it.
class fakeBox : public infoBox {
public:
    fakeBox(std::string caption, std::string text) : caption(std::move(caption)), text(std::move(text)) {}
    void setText(const std::string& t) override {
        std::lock_guard lk(mu);
        text = t;
    }
    // Counts each call, even on a box that is already shut. userCloses leaves `closes` alone, so a
    // test can tell which side closed the box.
    void close() override {
        std::lock_guard lk(mu);
        open = false;
        ++closes;
    }
    bool isOpen() override {
        std::lock_guard lk(mu);
        return open;
    }
    void userCloses() {
        std::lock_guard lk(mu);
        open = false;
    }
    std::string textNow() {
        std::lock_guard lk(mu);
        return caption + "|" + text;
    }

    std::mutex mu;
    const std::string caption;
    std::string text;
    bool open = true;
    int closes = 0;
};

class fakeShell : public desktopShell {
public:
    void openURL(const std::string& t) override {
        std::lock_guard lk(mu);
        opened.push_back(t);
    }
    std::shared_ptr<infoBox> openBox(const std::string& caption, const std::string& text) override {
        auto b = std::make_shared<fakeBox>(caption, text);
        std::lock_guard lk(mu);
        // The test and the code under test share the same box, so userCloses on this pointer shows
        // in the other side's isOpen.
        boxes.push_back(b);
        return b;
    }
    // Answers with `answer` at once.
    bool ask(const std::string& caption, const std::string& text) override {
        std::lock_guard lk(mu);
        questions.push_back(caption + "|" + text);
        return answer;
    }
    std::vector<std::string> openedNow() {
        std::lock_guard lk(mu);
        return opened;
    }
    std::vector<std::shared_ptr<fakeBox>> boxesNow() {
        std::lock_guard lk(mu);
        return boxes;
    }
    std::vector<std::string> questionsNow() {
        std::lock_guard lk(mu);
        return questions;
    }

    std::mutex mu;
    std::vector<std::string> opened, questions;
    std::vector<std::shared_ptr<fakeBox>> boxes;
    bool answer = false;
};

class fakeState : public localState {
public:
    bool autostartEnabled() override {
        std::function<void()> hook;
        bool on;
        {
            std::lock_guard lk(mu);
            on = autostart;
            // Taking the hook out while locked makes it run once, even if it calls this method
            // again. The value returned may be stale by then: if `autostart` is false and the hook
            // turns it on, the caller still gets false.
            hook = std::exchange(afterRead, nullptr);
        }
        if (hook) hook();
        return on;
    }
    error setAutostart(bool on) override {
        std::function<void()> hook;
        {
            std::lock_guard lk(mu);
            setCalls.push_back(on);
            // A refused change is still listed in setCalls, but it leaves `autostart` as it was
            // and afterSet armed for the next success.
            if (failSet) return error::make("acceso denegado");
            autostart = on;
            hook = std::exchange(afterSet, nullptr);
        }
        if (hook) hook();
        return {};
    }
    // Reads the setting without setting off afterRead, so a test can look at any time, even from
    // inside a hook.
    bool registered() {
        std::lock_guard lk(mu);
        return autostart;
    }
    result<std::string> stateDir() override {
        std::lock_guard lk(mu);
        // Clearing `dir` is how a test makes the lookup fail.
        if (dir.empty()) return fail("sin LOCALAPPDATA");
        return dir;
    }
    error writeNotices(const std::string& path) override {
        std::lock_guard lk(mu);
        // Only the path is kept, and it is kept before the failure is decided; no file is created.
        written.push_back(path);
        if (failWrite) return error::make("disco lleno");
        return {};
    }

    std::mutex mu;
    bool autostart = false;
    bool failSet = false;
    bool failWrite = false;
    std::string dir = "C:\\users\\x\\AppData\\Local\\VeltranoAC";
    std::vector<bool> setCalls;
    std::vector<std::string> written;
    // Each runs once, outside the lock, to force an order between two callers: `afterSet`
    // right after the next successful change, `afterRead` after the next read has taken its
    // value and before that value is returned.
    std::function<void()> afterSet, afterRead;
};

// Runs `f` on a thread of its own and waits for it, ending the test program if it has not
// returned within 60 s (a forced interleaving that deadlocks would otherwise hang the suite).
template <class F>
void runElsewhere(F f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        // Runs without `m`, so that the timed wait below can take the lock and give up while `f`
        // is stuck.
        f();
        std::lock_guard lk(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lk(m);
    if (!cv.wait_for(lk, 60s, [&] { return done; })) {
        std::fprintf(stderr, "runElsewhere: still running after 60 s\n");
        std::fflush(stderr);
        // A stuck thread cannot be joined, and destroying it unjoined would call std::terminate.
        // _Exit leaves at once, without destructors or exit handlers.
        std::_Exit(3);
    }
    lk.unlock();
    // The thread uses `m`, `cv` and `done` from this frame, so it must have ended before they go.
    t.join();
}

// The desktop's settings in memory.
class memoryPrefs : public prefsStore {
public:
    desktopPrefs get() override {
        std::lock_guard lk(mu);
        return p;
    }
    error update(const std::function<void(desktopPrefs&)>& change) override {
        std::lock_guard lk(mu);
        // Edits the stored settings in place under the lock, so `change` must not call get or
        // update. `writes` goes up even if nothing changed.
        change(p);
        ++writes;
        return {};
    }
    std::mutex mu;
    desktopPrefs p;
    int writes = 0;
};

class fakeWindow : public windowHost {
public:
    void close() override {
        std::lock_guard lk(mu);
        ++closes;
    }
    void push(const std::string& s) override {
        std::lock_guard lk(mu);
        pushes.push_back(s);
    }
    void show() override {
        std::lock_guard lk(mu);
        ++shows;
    }
    void showBehind() override {
        std::lock_guard lk(mu);
        ++behindShows;
    }
    bool open() override {
        std::lock_guard lk(mu);
        return isOpen;
    }
    std::mutex mu;
    int closes = 0, shows = 0, behindShows = 0;
    bool isOpen = false;
    std::vector<std::string> pushes;
};

// A tray whose loop runs on a thread of its own, as on the main thread in the program.
struct trayRig {
    explicit trayRig(bool withWindow = false)
        : tray(
              fac, sh, st, "https://web.test", [this] { ++quits; },
              withWindow ? std::function<void()>([this] { ++opens; }) : std::function<void()>()) {}
    void start() {
        loop = std::thread([this] { ran = !tray.run(); });
        EXPECT_TRUE(eventually([&] { return fac.readyDone(); }));
    }
    ~trayRig() {
        fac.quit();
        if (loop.joinable()) loop.join();
    }
    fakeTray fac;
    fakeShell sh;
    fakeState st;
    std::atomic<int> quits{0}, opens{0};
    std::atomic<bool> ran{false};
    trayUI tray;
    std::thread loop;
};

}  // namespace vt::testing
