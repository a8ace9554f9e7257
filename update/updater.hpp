#pragma once
// The updater: checks the vendor's signed manifest after the first successful heartbeat of a
// run, at the first heartbeat 6 hours or more after the last check, and at once after the
// service said the client is outdated; a failed check is tried again within the run after a
// growing pause (retryPause). It downloads a newer package into the state folder, checks its
// size and digest, and starts the installer, which closes this client and brings the new
// version back. While the game runs an update waits for it to close, whatever the connection
// does, except after "outdated" or the player's "update now", when the client cannot protect
// a match anyway or the player asked for it. A copy that the installer did not put in place
// never updates itself. It publishes what it is doing (updateControl) and checks at once when
// asked; one check at a time, on its own task, which the destructor ends and joins.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/status.hpp"
#include "base/ctx.hpp"
#include "update/update_state.hpp"
#include "update/update_windows.hpp"

namespace vt {

struct updaterOptions {
    std::string webBase;
    std::string version;
    // The Run value's state, handed to the installer so that an update keeps the player's choice.
    std::function<bool()> autostart;
    // The run's cancellation: once cancelled, a check under way stops at once and the
    // updater's task ends.
    ctx root = ctx::background();
    // The game's state as the platform sees it now (winPlatform::game); asked right before an
    // update would install, and every gamePoll while one waits. Empty: only the last status's
    // GameRunning and setGameRunning count.
    std::function<bool()> gameRunning;
};

// What the updater reaches the world through. realUpdaterSeam gives the real ones; a test
// gives its own transport, clock and places.
struct updaterSeam {
    // One GET within a whole-transfer deadline (httpGet without the user agent).
    std::function<error(const ctx&, const std::string& url, duration deadline, const bodySink& sink)> get;
    // runningInstalledCopy.
    std::function<bool()> installedCopy;
    // The folder that takes the package (the state folder).
    std::function<result<std::string>()> folder;
    // startInstaller.
    std::function<error(const std::string& package, bool autostart)> startInstaller;
    // Waits `d` (true) or until `c` is cancelled (false): the installer's grace period.
    std::function<bool(const ctx& c, duration d)> sleep;
    // The clock of the check spacing and the retry pauses.
    std::function<monoPoint()> now;
    // The keys whose signature of the manifest is accepted.
    std::vector<eccPublicKey> keys;
};

// The real seam for `webBase`: WinHTTP, the state folder, msiexec, sleepCtx, the steady clock,
// and the release key, with the development key beside it only in a build configured to trust
// it (developmentBuild) and for a web base that developmentKeyTrusted accepts.
[[nodiscard]] updaterSeam realUpdaterSeam(const std::string& webBase, const std::string& clientVersion);

class updater final : public updateControl {
public:
    explicit updater(updaterOptions o);
    updater(updaterOptions o, updaterSeam seam);
    // Cancels a check under way and joins the updater's task.
    ~updater() override;
    updater(const updater&) = delete;
    updater& operator=(const updater&) = delete;

    // Every status of the agent, from any task.
    void onStatus(const status& s);
    // The game started or ended, as a source of its own learnt it (any task).
    void setGameRunning(bool running);

    [[nodiscard]] updateState state() const override;
    bool checkNow(bool urgent) override;
    void setListener(std::function<void()> f) override;

    // How often a waiting update asks the platform whether the game still runs.
    static constexpr auto gamePoll = std::chrono::seconds(30);

private:
    struct outcome {
        updateResult result = updateResult::none;
        std::string failure;  // the player's words
    };
    void loop();
    outcome check();
    // True to go ahead with the install; false when the updater stops.
    bool waitForGameToClose();
    void refreshGame();
    // True when one of them was this version's own package: this run is an update's.
    bool removeOldPackages(const std::string& dir);
    // Sets the phase (and the version on offer, when given) and tells the listener.
    void publish(updatePhase p, const std::string* offered = nullptr);
    void notifyListener();

    const updaterOptions o_;
    const updaterSeam seam_;
    ctx run_;
    std::function<void()> cancelRun_;
    mutable std::mutex mu_;  // guards the fields below
    std::condition_variable cv_;
    bool stopping_ = false;
    bool checked_ = false;  // a check ended in this run, at lastCheck_
    monoPoint lastCheck_{};
    int failures_ = 0;  // checks failed in a row
    bool sawActive_ = false;
    bool wasOutdated_ = false;
    bool due_ = false;
    bool urgentDue_ = false;  // the next check does not wait for the game
    bool urgent_ = false;     // the check under way does not wait for the game
    bool gameRunning_ = false;
    updateState st_;
    std::function<void()> listener_;
    bool toldNotInstalled_ = false;  // the updater's task only
    ctx::registration stopReg_;
    std::jthread task_;  // last: started when everything above is set, joined first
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
