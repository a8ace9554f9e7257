#include "desktop/appui.hpp"

#include "base/log.hpp"
#include "base/settings.hpp"

namespace vt {

appUI::appUI(std::string webBase, std::string programVersion, localState& st)
    : webBase_(std::move(webBase)), version_(std::move(programVersion)), st_(st) {}

void appUI::setStatus(const status& s) {
    if (tray_) tray_->setStatus(s);
    pushState(s);
}

void appUI::showPairCode(const std::string& code, const std::string& link) {
    // The page shows the code; the pairing page opens there only when the user asks.
    if (win_)
        win_->show();
    else if (tray_)
        tray_->showPairCode(code, link);
}

void appUI::setAgent(agentControl* a) {
    std::lock_guard lk(mu_);
    agent_ = a;
}

void appUI::pushState(const status& s) {
    if (!win_) return;
    std::string json = newViewState(s, version_, webBase_, st_.autostartEnabled()).json();
    if (json.empty()) return;
    win_->push(json);
}

void appUI::pushNow() {
    agentControl* a = nullptr;
    {
        std::lock_guard lk(mu_);
        a = agent_;
    }
    if (a) pushState(a->snapshot());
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
    } else if (cmd == "setAutostart") {
        if (error e = st_.setAutostart(c.Value)) logf("inicio con Windows: %s", e.message().c_str());
        const bool on = st_.autostartEnabled();
        if (tray_) tray_->syncAutostart(on);
        pushNow();
    }
    // "copy" and every other name: nothing.
}

}  // namespace vt
