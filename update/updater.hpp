#pragma once
// The updater: checks the vendor's signed manifest after the first successful heartbeat of a
// run, at the first heartbeat 6 hours or more after the last check, and at once after the service said the client is
// outdated; downloads a newer package into the state folder, checks its size and digest, and starts the installer,
// which closes this client and brings the new version back. While the game runs an update waits for it to close, except
// after "outdated", when the client cannot protect a match anyway. A copy that the installer did not put in place never
// updates itself. It publishes what it is doing (updateControl) and checks at once when asked; one check at a time, on
// its own task.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/agent.hpp"
#include "update/update_state.hpp"

namespace vt {

struct updaterOptions {
    std::string webBase;
    std::string version;
    // The Run value's state, handed to the installer so that an update keeps the player's choice.
    std::function<bool()> autostart;
};

class updater final : public updateControl {
public:
    explicit updater(updaterOptions o);
    updater(const updater&) = delete;
    updater& operator=(const updater&) = delete;

    // Every status of the agent, from any task; starts the updater's task on the first call.
    void onStatus(const status& s);

    [[nodiscard]] updateState state() const override;
    bool checkNow(bool urgent) override;
    void setListener(std::function<void()> f) override;

private:
    struct outcome {
        updateResult result = updateResult::none;
        std::string failure;  // the player's words
    };
    void loop();
    outcome check(bool urgent);
    void waitForGameToClose();
    // Sets the phase (and the version on offer, when given) and tells the listener.
    void publish(updatePhase p, const std::string* offered = nullptr);
    void notifyListener();

    const updaterOptions o_;
    mutable std::mutex mu_;  // guards the fields below
    std::condition_variable cv_;
    bool started_ = false;  // a check's task is running
    bool checked_ = false;  // a check ended in this run, at lastCheck_
    std::chrono::steady_clock::time_point lastCheck_{};
    bool sawActive_ = false;
    bool wasOutdated_ = false;
    bool due_ = false;
    bool urgent_ = false;
    bool gameRunning_ = false;
    updateState st_;
    std::function<void()> listener_;
    bool toldNotInstalled_ = false;  // the updater's task only
};

// A `ui` that hands every status to an updater before it passes it on to `inner`.
class updatingUI final : public ui {
public:
    updatingUI(ui* inner, updater& u) : inner_(inner), u_(u) {}
    void setStatus(const status& s) override;
    void showPairCode(const std::string& code, const std::string& link) override;

private:
    ui* inner_;
    updater& u_;
};

}  // namespace vt
