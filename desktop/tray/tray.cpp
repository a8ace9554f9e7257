#include "desktop/tray/tray.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/log.hpp"
#include "base/settings.hpp"
#include "lang/lang.hpp"

namespace vt {

std::wstring fitField(std::wstring_view text, std::size_t capacity) {
    if (capacity == 0) return {};
    std::size_t n = std::min(text.size(), capacity - 1);
    // A high surrogate at the cut would stand alone.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    return std::wstring(text.substr(0, n));
}

std::string pairCodeMessage(const std::string& code, const std::string& link) {
    return tr(textKey::boxPairCode, {{"code", code}, {"link", link}});
}

std::string quitWhilePlayingQuestion() { return tr(textKey::boxQuitWhilePlaying); }

std::string firstQuitQuestion() { return tr(textKey::boxFirstQuit); }

trayUI::trayUI(trayFacility& facility, desktopShell& sh, localState& st, std::string webBase,
               std::function<void()> quit, std::function<void()> openWindow)
    : fac_(facility),
      sh_(sh),
      st_(st),
      webBase_(std::move(webBase)),
      quit_(std::move(quit)),
      openWindow_(std::move(openWindow)) {}

trayUI::~trayUI() { closePairCode(); }

error trayUI::run() {
    return fac_.run([this] { onReady(); }, [] {});
}

void trayUI::onReady() {
    fac_.setIcon(stateStarting);
    fac_.setTooltip("Veltrano AC");
    const std::string host = vendorHost;
    const bool autostart = st_.autostartEnabled();
    {
        std::lock_guard lk(mu_);
        if (openWindow_) {
            windowIt_ = fac_.addItem(tr(textKey::trayMenuOpen), tr(textKey::trayMenuOpenTip));
            fac_.setDefault(windowIt_);
            fac_.setPrimaryAction(openWindow_);
        }
        statusIt_ = fac_.addItem(tr(textKey::trayStatusStarting), "");
        fac_.disable(statusIt_);
        fac_.addSeparator();
        pairIt_ = fac_.addItem(tr(textKey::trayMenuPair), tr(textKey::trayMenuPairTip, {{"host", host}}));
        fac_.hide(pairIt_);
        if (onRetry) {
            retryIt_ = fac_.addItem(tr(textKey::trayMenuRetry), tr(textKey::trayMenuRetryTip));
            fac_.hide(retryIt_);
        }
        openIt_ = fac_.addItem(tr(textKey::trayMenuWebsite, {{"host", host}}), "");
        autoIt_ = fac_.addCheckItem(tr(textKey::trayMenuAutostart), "", autostart);
        licIt_ = fac_.addItem(tr(textKey::trayMenuLicenses), tr(textKey::trayMenuLicensesTip));
        fac_.addSeparator();
        quitIt_ = fac_.addItem(tr(textKey::trayMenuQuit), tr(textKey::trayMenuQuitTip));
        ready_ = true;
        dirty_ = true;
    }
    showLatest();
    // On the facility's own thread: no thread is kept for the clicks.
    fac_.deliverClicks([this](int item) {
        try {
            onClick(item);
        } catch (const std::exception& e) {
            logf("bandeja: %s", e.what());
        } catch (...) {
            logLine("bandeja: error inesperado");
        }
    });
}

void trayUI::setStatus(const status& s) {
    std::shared_ptr<infoBox> ended;
    bool ready = false;
    {
        std::lock_guard lk(mu_);
        last_ = s;
        if (s.State != statePairing || s.PairCode.empty()) {
            // The pairing is over (linked, failed or left): its code means nothing any more.
            pairPresented_ = false;
            ended = std::move(pairBox_);
        }
        ready = ready_;
        if (ready) dirty_ = true;
    }
    if (ended) ended->close();
    if (ready) showLatest();
}

// One caller at a time shows statuses, always the latest: two callers that each showed their
// own could finish in the other order and leave an older status (and its icon) on screen, with
// lastState_ naming the icon that lost. A caller that finds another one showing leaves its
// status to it.
void trayUI::showLatest() {
    std::unique_lock lk(mu_);
    if (showing_) return;
    showing_ = true;
    while (std::exchange(dirty_, false)) {
        const status s = last_;
        const bool updating = updating_;
        const int prev = std::exchange(lastState_, static_cast<int>(s.State));
        const int statusIt = statusIt_, pairIt = pairIt_, retryIt = retryIt_;
        lk.unlock();
        const std::string text = updating ? tr(textKey::trayStatusUpdating) : trayStatusText(s);
        fac_.setTitle(statusIt, text);
        fac_.setTooltip(updating ? text : trayTooltip(s));
        if (retryIt >= 0) {
            // Retrying does not help a version the service refuses.
            if (s.State == stateOffline && s.Kind != errorKind::outdated)
                fac_.show(retryIt);
            else
                fac_.hide(retryIt);
        }
        if (static_cast<int>(s.State) != prev) fac_.setIcon(static_cast<int>(s.State));
        if (s.State == statePairing) {
            fac_.setTitle(pairIt, tr(textKey::trayMenuPairCode, {{"code", s.PairCode}}));
            fac_.show(pairIt);
        } else {
            fac_.hide(pairIt);
        }
        lk.lock();
    }
    showing_ = false;
}

void trayUI::setUpdating(bool on) {
    {
        std::lock_guard lk(mu_);
        if (updating_ == on) return;
        updating_ = on;
        if (!ready_) return;
        dirty_ = true;
    }
    showLatest();
}

void trayUI::languageChanged() {
    int windowIt, pairIt, openIt, autoIt, licIt, quitIt, retryIt;
    {
        std::lock_guard lk(mu_);
        if (!ready_) return;  // onReady builds the menu in the new language
        windowIt = windowIt_, pairIt = pairIt_, openIt = openIt_, autoIt = autoIt_, licIt = licIt_, quitIt = quitIt_;
        retryIt = retryIt_;
    }
    // Win32 menus show no per-item tooltip: only the titles change.
    const std::string host = vendorHost;
    if (windowIt >= 0) fac_.setTitle(windowIt, tr(textKey::trayMenuOpen));
    if (retryIt >= 0) fac_.setTitle(retryIt, tr(textKey::trayMenuRetry));
    fac_.setTitle(pairIt, tr(textKey::trayMenuPair));  // showLatest gives it the code while pairing
    fac_.setTitle(openIt, tr(textKey::trayMenuWebsite, {{"host", host}}));
    fac_.setTitle(autoIt, tr(textKey::trayMenuAutostart));
    fac_.setTitle(licIt, tr(textKey::trayMenuLicenses));
    fac_.setTitle(quitIt, tr(textKey::trayMenuQuit));
    // The status line, the tooltip and the pairing item, by whoever shows statuses after the
    // titles above were set (so a code title set meanwhile is set again); the pairing box's text.
    std::shared_ptr<infoBox> box;
    std::string code, link;
    {
        std::lock_guard lk(mu_);
        dirty_ = true;
        box = pairBox_;
        code = last_.PairCode, link = last_.PairURL;
    }
    showLatest();
    if (box && box->isOpen()) box->setText(pairCodeMessage(code, link));
}

std::string trayStatusText(const status& s) { return statusWords(s); }

std::string trayTooltip(const status& s) {
    std::string tip = tr(textKey::trayTooltip, {{"status", trayStatusText(s)}});
    if (s.State != stateOffline) return tip;
    if (std::string_view hint = failureWordsOf(s.Kind).Hint; !hint.empty()) tip.append("\n").append(hint);
    return tip;
}

void trayUI::showPairCode(const std::string& code, const std::string& link) {
    const std::string text = pairCodeMessage(code, link);
    bool renewal = false;
    std::shared_ptr<infoBox> box;
    {
        std::lock_guard lk(mu_);
        renewal = std::exchange(pairPresented_, true);
        box = pairBox_;
    }
    if (renewal) {
        // The page and the box already show this pairing: a renewed code replaces the box's
        // text (when the user closed it, the tray's menu and tooltip carry the code).
        if (box && box->isOpen()) box->setText(text);
        return;
    }
    openURL(link);
    std::shared_ptr<infoBox> opened = sh_.openBox("Veltrano AC", text);
    std::shared_ptr<infoBox> stale;
    {
        std::lock_guard lk(mu_);
        // The pairing may have ended while the box was being opened.
        stale = pairPresented_ ? std::exchange(pairBox_, std::move(opened)) : std::move(opened);
    }
    if (stale) stale->close();
}

void trayUI::closePairCode() {
    std::shared_ptr<infoBox> box;
    {
        std::lock_guard lk(mu_);
        pairPresented_ = false;
        box = std::move(pairBox_);
    }
    if (box) box->close();
}

// As showLatest: one caller at a time reads the setting and sets the mark, again while
// another caller asked meanwhile, so two that each set what they read cannot leave the
// earlier read on the menu.
void trayUI::syncAutostart() {
    std::unique_lock lk(mu_);
    if (!ready_) return;
    autoDirty_ = true;
    if (autoSyncing_) return;
    autoSyncing_ = true;
    while (std::exchange(autoDirty_, false)) {
        const int it = autoIt_;
        lk.unlock();
        if (st_.autostartEnabled())
            fac_.check(it);
        else
            fac_.uncheck(it);
        lk.lock();
    }
    autoSyncing_ = false;
}

void trayUI::openURL(const std::string& target) { sh_.openURL(target); }

void trayUI::showNotices() {
    auto dir = st_.stateDir();
    if (!dir) return;
    const std::string path = *dir + "\\THIRD_PARTY_NOTICES.txt";
    if (error e = st_.writeNotices(path)) {
        logf("avisos de licencias: %s", e.message().c_str());
        return;
    }
    openURL(path);
}

void trayUI::onClick(int item) {
    int windowIt, pairIt, openIt, autoIt, licIt, quitIt, retryIt;
    {
        std::lock_guard lk(mu_);
        windowIt = windowIt_, pairIt = pairIt_, openIt = openIt_, autoIt = autoIt_, licIt = licIt_, quitIt = quitIt_;
        retryIt = retryIt_;
    }
    if (item == windowIt && openWindow_) {
        openWindow_();
    } else if (item == retryIt && retryIt >= 0) {
        onRetry();
    } else if (item == pairIt) {
        std::string url;
        {
            std::lock_guard lk(mu_);
            url = last_.PairURL;
        }
        if (!url.empty()) openURL(url);
    } else if (item == openIt) {
        openURL(webBase_);
    } else if (item == licIt) {
        showNotices();
    } else if (item == autoIt) {
        const bool on = !fac_.checked(autoIt);
        if (error e = st_.setAutostart(on)) {
            logf("inicio con Windows: %s", e.message().c_str());
            return;
        }
        // What is registered now, which the page may have changed since.
        syncAutostart();
        if (onAutostart) onAutostart();
    } else if (item == quitIt) {
        bool playing = false;
        {
            std::lock_guard lk(mu_);
            playing = last_.GameRunning;
        }
        // The first quit of an installation says what quitting means; the question while the
        // game runs says it too, every time, and counts as that first one.
        const bool first = firstQuit && firstQuit();
        if (playing && !sh_.ask("Veltrano AC", quitWhilePlayingQuestion())) return;
        if (!playing && first && !sh_.ask("Veltrano AC", firstQuitQuestion())) return;
        if (quit_) quit_();
        fac_.quit();
    }
}

}  // namespace vt
