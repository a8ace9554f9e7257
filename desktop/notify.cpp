#include "desktop/notify.hpp"

#include <utility>

#include "base/log.hpp"
#include "lang/lang.hpp"

namespace vt {

namespace {

notice noticeOf(textKey title, std::string text) { return {tr(title), std::move(text), title}; }

}  // namespace

notice protectionLostNotice() {
    return noticeOf(textKey::notifyProtectionLostTitle, tr(textKey::notifyProtectionLostText));
}

notice protectionBackNotice() {
    return noticeOf(textKey::notifyProtectionBackTitle, tr(textKey::notifyProtectionBackText));
}

notice linkedNotice() { return noticeOf(textKey::notifyLinkedTitle, tr(textKey::notifyLinkedText)); }

notice firstCloseNotice() { return noticeOf(textKey::notifyFirstCloseTitle, tr(textKey::notifyFirstCloseText)); }

notice updateWaitsNotice(const std::string& version) {
    return noticeOf(textKey::notifyUpdateWaitsTitle, version.empty()
                                                         ? tr(textKey::notifyUpdateWaitsTextAny)
                                                         : tr(textKey::notifyUpdateWaitsText, {{"version", version}}));
}

notice updatedNotice(const std::string& version) {
    return noticeOf(textKey::notifyUpdatedTitle, tr(textKey::notifyUpdatedText, {{"version", version}}));
}

notice outdatedCopyNotice() { return noticeOf(textKey::notifyOutdatedTitle, tr(textKey::notifyOutdatedText)); }

notifier::notifier(notifierHooks h, prefsStore& prefs) : h_(std::move(h)), prefs_(prefs) {}

notifier::view notifier::viewOf(const status& s) {
    view v;
    v.linked = s.Linked;
    // The game as the last accepted heartbeat saw it: the offline status keeps it.
    if (s.State == stateActive)
        v.g = guard::safe;
    else if (s.GameRunning)
        v.g = guard::lost;
    return v;
}

void notifier::onStatus(const status& s, bool selfUpdates) {
    const auto now = h_.now();
    const view v = viewOf(s);
    const bool outdated = s.State == stateOffline && s.Kind == errorKind::outdated;
    std::vector<notice> out;
    bool arm = false;
    {
        std::lock_guard lk(mu_);
        out = settleLocked(now);
        if (!started_) {
            // The first status is where things stand at start, nothing to tell.
            started_ = true;
            told_ = latest_ = v;
        } else if (v != latest_) {
            latest_ = v;
            changedAt_ = now;
            pending_ = latest_ != told_;
            arm = pending_ && !armed_;
        }
        if (s.State == statePairing) pairedSince_ = true;
        // A copy that cannot install the update the service asks for needs the player.
        if (outdated && !outdated_ && !selfUpdates) out.push_back(outdatedCopyNotice());
        outdated_ = outdated;
    }
    if (arm) armFor(settleTime);
    for (const auto& n : out) (void)emit(n);
}

// What has kept still for settleTime is told: one notification per part that changed, and
// nothing for a part back where it was last told.
std::vector<notice> notifier::settleLocked(std::chrono::steady_clock::time_point now) {
    std::vector<notice> out;
    if (!pending_ || now - changedAt_ < settleTime) return out;
    pending_ = false;
    const view was = std::exchange(told_, latest_);
    if (was.g != latest_.g) {
        if (latest_.g == guard::lost && was.g == guard::safe) out.push_back(protectionLostNotice());
        if (latest_.g == guard::safe && was.g == guard::lost) out.push_back(protectionBackNotice());
    }
    if (latest_.linked && !was.linked && pairedSince_) out.push_back(linkedNotice());
    if (latest_.linked) pairedSince_ = false;
    return out;
}

void notifier::wake() {
    const auto now = h_.now();
    std::vector<notice> out;
    std::chrono::steady_clock::duration again{};
    {
        std::lock_guard lk(mu_);
        armed_ = false;
        out = settleLocked(now);
        // Woken before the status kept still long enough (it changed again since the wake was
        // armed): wait for the rest.
        if (pending_) again = changedAt_ + settleTime - now;
    }
    if (again > std::chrono::steady_clock::duration::zero()) armFor(again);
    for (const auto& n : out) (void)emit(n);
}

void notifier::armFor(std::chrono::steady_clock::duration d) {
    if (!h_.wakeAfter) return;
    {
        std::lock_guard lk(mu_);
        if (armed_) return;
        armed_ = true;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
    if (!h_.wakeAfter(ms, [this] { wake(); })) {
        std::lock_guard lk(mu_);
        armed_ = false;
    }
}

void notifier::onUpdate(const updateState& u) {
    const auto now = h_.now();
    std::vector<notice> out;
    {
        std::lock_guard lk(mu_);
        out = settleLocked(now);
        // A downloaded update that waits for the game to close: the player may want to close it.
        if (u.Phase == updatePhase::waiting && phase_ != updatePhase::waiting)
            out.push_back(updateWaitsNotice(u.Offered));
        phase_ = u.Phase;
        // This run came back from an update of its own: once.
        if (!u.Updated.empty() && !toldUpdated_) {
            toldUpdated_ = true;
            out.push_back(updatedNotice(u.Updated));
        }
    }
    for (const auto& n : out) (void)emit(n);
}

void notifier::onWindowClosed() {
    const auto now = h_.now();
    std::vector<notice> out;
    {
        std::lock_guard lk(mu_);
        out = settleLocked(now);
    }
    for (const auto& n : out) (void)emit(n);
    if (prefs_.get().CloseHintShown) return;
    {
        // Two closes at once tell it once.
        std::lock_guard lk(mu_);
        if (std::exchange(closing_, true)) return;
    }
    if (emit(firstCloseNotice())) {
        if (error e = prefs_.update([](desktopPrefs& p) { p.CloseHintShown = true; })) logf("%s", e.message().c_str());
    }
    std::lock_guard lk(mu_);
    closing_ = false;
}

bool notifier::emit(const notice& n) {
    // The log is for support: the title in Spanish, whatever the player reads.
    const std::string title(text(lang::esAR, n.Key));
    if (!prefs_.get().Notify) {
        logf("aviso omitido (avisos apagados): %s", title.c_str());
        return false;
    }
    if (h_.fullScreen && h_.fullScreen()) {
        logf("aviso omitido (pantalla completa): %s", title.c_str());
        return false;
    }
    if (n.Key == textKey::notifyLinkedTitle && h_.windowInFront && h_.windowInFront()) {
        logf("aviso omitido (la ventana lo muestra): %s", title.c_str());
        return false;
    }
    logf("aviso: %s", title.c_str());
    if (h_.show) h_.show(n);
    return true;
}

}  // namespace vt
