#include "desktop/appui.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"
#include "lang/lang.hpp"
#include "update/update.hpp"

namespace vt {

std::string_view securityPageURI(std::string_view key) noexcept {
    // Memory integrity, memory access protection (kernel DMA protection) and the vulnerable
    // driver blocklist are switches of Core isolation; the security processor (TPM) and
    // Secure Boot are shown under Device security.
    static constexpr std::pair<std::string_view, std::string_view> pages[] = {
        {"coreisolation", "windowsdefender://coreisolation"},
        {"devicesecurity", "windowsdefender://devicesecurity"},
    };
    for (auto [k, uri] : pages)
        if (k == key) return uri;
    return {};
}

appUI::appUI(std::string webBase, std::string programVersion, localState& st)
    : webBase_(std::move(webBase)), version_(std::move(programVersion)), st_(st) {}

void appUI::setStatus(const status& given) {
    status s;
    {
        std::lock_guard lk(mu_);
        if (given.Linked) pairShown_ = false;
        s = withScreenGame(given, screen_);
    }
    if (tray_) tray_->setStatus(s);
    pushState(s);
    if (notifier_) {
        updateControl* u = updaterNow();
        notifier_->onStatus(s, u && u->state().CanUpdate);
    }
}

void appUI::setScreenGame(bool running, timePoint at) {
    agentControl* a = nullptr;
    {
        std::lock_guard lk(mu_);
        screen_.running = running;
        if (!running) screen_.endedAt = at;
        a = agent_;
    }
    if (a) setStatus(a->snapshot());
}

void appUI::windowClosed() {
    if (notifier_) notifier_->onWindowClosed();
}

void appUI::windowDown(bool down) {
    agentControl* a = nullptr;
    {
        std::lock_guard lk(mu_);
        windowDown_ = down;
        a = agent_;
        // A window that takes over comes up by itself: this pairing's code is on screen.
        if (!down) pairShown_ = true;
    }
    if (!tray_) return;
    if (!down) {
        tray_->closePairCode();
        return;
    }
    // The code the window could not show.
    if (!a) return;
    const status s = a->snapshot();
    if (s.State == statePairing && !s.PairCode.empty()) tray_->showPairCode(s.PairCode, s.PairURL);
}

void appUI::showPairCode(const std::string& code, const std::string& link) {
    bool down = false;
    {
        std::lock_guard lk(mu_);
        down = windowDown_;
    }
    if (!win_ || down) {
        if (tray_) tray_->showPairCode(code, link);
        return;
    }
    // The page shows the code; the pairing page opens there only when the user asks.
    {
        std::lock_guard lk(mu_);
        if (pairShown_) return;
    }
    if (fullScreen_ && fullScreen_()) return;
    {
        std::lock_guard lk(mu_);
        pairShown_ = true;
    }
    win_->show();
}

void appUI::setAgent(agentControl* a) {
    std::lock_guard lk(mu_);
    agent_ = a;
}

void appUI::setUpdater(updateControl* u) {
    {
        std::lock_guard lk(mu_);
        updater_ = u;
    }
    if (u) u->setListener([this] { updateChanged(); });
}

updateControl* appUI::updaterNow() {
    std::lock_guard lk(mu_);
    return updater_;
}

void appUI::updateChanged() {
    if (updateControl* u = updaterNow(); u && (tray_ || notifier_)) {
        const updateState us = u->state();
        const updatePhase p = us.Phase;
        if (tray_) tray_->setUpdating(p == updatePhase::downloading || p == updatePhase::installing);
        if (notifier_) notifier_->onUpdate(us);
    }
    pushNow();
}

void appUI::pushState(const status& s) {
    if (!win_) return;
    {
        std::lock_guard lk(mu_);
        wanted_ = s;
        fromAgent_ = false;
        dirty_ = true;
    }
    pushLatest();
}

void appUI::pushNow() {
    if (!win_) return;
    {
        std::lock_guard lk(mu_);
        if (!agent_) return;
        fromAgent_ = true;
        dirty_ = true;
    }
    pushLatest();
}

void appUI::pushLatest() {
    std::unique_lock lk(mu_);
    if (pushing_) return;
    pushing_ = true;
    while (std::exchange(dirty_, false)) {
        status s = wanted_;
        agentControl* a = fromAgent_ ? agent_ : nullptr;
        updateControl* u = updater_;
        const screenGame screen = screen_;
        lk.unlock();
        // The agent updates its snapshot before it hands the same status to setStatus, so a
        // snapshot taken now is never older than a status already given; the updater's state
        // is read now too.
        if (a) s = withScreenGame(a->snapshot(), screen);
        viewState v = newViewState(s, version_, webBase_, st_.autostartEnabled());
        if (u) setUpdateFields(v, u->state());
        if (prefs_) {
            const desktopPrefs p = prefs_->get();
            v.Notify = p.Notify;
            v.Language = p.Language;
        }
        v.Lang = std::string(langTag(currentLang()));
        std::string json = v.json();
        if (!json.empty()) win_->push(json);
        lk.lock();
    }
    pushing_ = false;
}

void appUI::setLanguage(const std::string& choice) {
    if (!validLanguageChoice(choice)) {
        logf("ventana: idioma no válido: \"%s\"", printableText(choice).c_str());
        return;
    }
    if (prefs_) {
        if (error e = prefs_->update([&](desktopPrefs& p) { p.Language = choice; })) logf("%s", e.message().c_str());
    }
    if (applyLanguage_) applyLanguage_(choice);
    if (tray_) tray_->languageChanged();
    pushNow();
}

void appUI::handle(const windowCmd& c) {
    agentControl* a = nullptr;
    {
        std::lock_guard lk(mu_);
        a = agent_;
    }
    auto open = [&](const std::string& target) {
        if (tray_) tray_->openURL(target);
    };
    const std::string& cmd = c.Cmd;
    if (cmd == "ready") {
        pushNow();
    } else if (cmd == "unlink") {
        if (a) a->unlink();
    } else if (cmd == "retry") {
        if (a) a->retryNow();
    } else if (cmd == "openWeb") {
        open(webBase_);
    } else if (cmd == "openLogs") {
        if (auto dir = st_.stateDir()) open(*dir);
    } else if (cmd == "openDiscord") {
        open(supportChatURL);
    } else if (cmd == "openLicenses") {
        if (tray_) tray_->showNotices();
    } else if (cmd == "openPairPage") {
        if (a) {
            std::string url = a->snapshot().PairURL;
            if (!url.empty()) open(url);
        }
    } else if (cmd == "updateNow" || cmd == "checkUpdates") {
        // A copy that does not update itself sends the player to the download page instead.
        updateControl* u = updaterNow();
        if (u && u->state().CanUpdate)
            (void)u->checkNow(cmd == "updateNow");
        else if (cmd == "updateNow")
            open(downloadPageURL(webBase_));
    } else if (cmd == "openDownload") {
        open(downloadPageURL(webBase_));
    } else if (cmd == "openReport") {
        if (openReport_) openReport_();
    } else if (cmd == "openSecurity") {
        if (std::string_view uri = securityPageURI(c.Text); !uri.empty()) open(std::string(uri));
    } else if (cmd == "setAutostart") {
        if (error e = st_.setAutostart(c.Value)) logf("inicio con Windows: %s", e.message().c_str());
        // Both show what is registered after this change, also when the tray changed it too.
        if (tray_) tray_->syncAutostart();
        pushNow();
    } else if (cmd == "setLanguage") {
        setLanguage(c.Text);
    } else if (cmd == "setNotify") {
        if (prefs_) {
            if (error e = prefs_->update([on = c.Value](desktopPrefs& p) { p.Notify = on; }))
                logf("%s", e.message().c_str());
        }
        pushNow();
    }
    // "copy" and every other name: nothing.
}

}  // namespace vt
