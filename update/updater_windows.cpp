#include "update/updater.hpp"

#include <windows.h>

#include <chrono>
#include <thread>

#include "api/api.hpp"
#include "app/installer.hpp"
#include "app/statedir.hpp"
#include "base/log.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "update/update.hpp"
#include "update/update_windows.hpp"

namespace vt {

namespace {

constexpr auto checkEvery = std::chrono::hours(6);
// What the installer gets to close this client after it was started.
constexpr auto installerGrace = std::chrono::minutes(3);

// What the player reads when a check fails; the log keeps the details.
constexpr const char* sayNoConnection =
    "No pudimos conectar con Veltrano para buscar actualizaciones. Probá de nuevo en un rato.";
constexpr const char* sayRefused =
    "La versión nueva no pasó los controles de seguridad, así que no se instaló nada. Probá de nuevo más tarde.";
constexpr const char* sayCut = "Se cortó la descarga de la versión nueva. Probá de nuevo en un rato.";
constexpr const char* sayNotInstalled =
    "No se pudo instalar la versión nueva. Probá de nuevo más tarde o bajala desde la página de descargas.";
constexpr const char* sayUnexpected = "Algo salió mal al buscar actualizaciones. Probá de nuevo más tarde.";

}  // namespace

updater::updater(updaterOptions o) : o_(std::move(o)) { st_.CanUpdate = runningInstalledCopy(); }

updateState updater::state() const {
    std::lock_guard lk(mu_);
    return st_;
}

void updater::setListener(std::function<void()> f) {
    std::lock_guard lk(mu_);
    listener_ = std::move(f);
}

void updater::notifyListener() {
    std::function<void()> f;
    {
        std::lock_guard lk(mu_);
        f = listener_;
    }
    if (!f) return;
    try {
        f();
    } catch (...) {
        logLine("actualización: el aviso del estado falló");
    }
}

void updater::publish(updatePhase p, const std::string* offered) {
    {
        std::lock_guard lk(mu_);
        st_.Phase = p;
        if (offered) st_.Offered = *offered;
    }
    notifyListener();
}

void updater::onStatus(const status& s) {
    const bool outdated = s.State == stateOffline && s.Kind == errorKind::outdated;
    bool start = false;
    {
        std::lock_guard lk(mu_);
        gameRunning_ = s.GameRunning && s.State == stateActive;
        if (s.State == stateActive && !sawActive_) {
            sawActive_ = true;
            due_ = true;
        }
        if (outdated && !wasOutdated_) {
            due_ = true;
            urgent_ = true;
        }
        wasOutdated_ = outdated;
        // Every checkEvery after the last check, as long as heartbeats come.
        if (s.State == stateActive && checked_ && std::chrono::steady_clock::now() - lastCheck_ >= checkEvery)
            due_ = true;
        if (due_ && !started_) start = started_ = true;
    }
    cv_.notify_all();
    if (start) startDetached([this] { loop(); });
}

bool updater::checkNow(bool urgent) {
    bool start = false;
    {
        std::lock_guard lk(mu_);
        if (st_.Phase == updatePhase::waiting && urgent) {
            // Downloaded and waiting for the game: the player asked, so it goes ahead.
            urgent_ = true;
        } else if (st_.Phase != updatePhase::idle || due_) {
            return false;
        } else {
            due_ = true;
            urgent_ = urgent_ || urgent;
            // Shown at once: the check's task may still be starting.
            st_.Phase = updatePhase::checking;
        }
        if (!started_) start = started_ = true;
    }
    cv_.notify_all();
    if (start) startDetached([this] { loop(); });
    notifyListener();
    return true;
}

void updater::loop() {
    for (;;) {
        bool urgent = false;
        {
            std::lock_guard lk(mu_);
            // The task lives for the checks that are due, then ends: no thread is kept between
            // checks (onStatus and checkNow start one again).
            if (!due_) {
                started_ = false;
                return;
            }
            urgent = urgent_;
            due_ = urgent_ = false;
        }
        publish(updatePhase::checking);
        outcome out;
        try {
            out = check(urgent);
        } catch (const std::exception& e) {
            logf("actualización: %s", e.what());
            out = {updateResult::failed, sayUnexpected};
        } catch (...) {
            logLine("actualización: error inesperado");
            out = {updateResult::failed, sayUnexpected};
        }
        {
            std::lock_guard lk(mu_);
            lastCheck_ = std::chrono::steady_clock::now();
            checked_ = true;
            st_.Phase = updatePhase::idle;
            st_.Result = out.result;
            st_.Failure = out.result == updateResult::failed ? out.failure : std::string();
            if (out.result == updateResult::upToDate) st_.Offered.clear();
        }
        notifyListener();
    }
}

void updater::waitForGameToClose() {
    {
        std::unique_lock lk(mu_);
        if (!gameRunning_) return;
    }
    publish(updatePhase::waiting);
    logLine("actualización: espera a que se cierre el juego");
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !gameRunning_ || urgent_; });
}

updater::outcome updater::check(bool urgent) {
    auto failed = [](const char* say) { return outcome{updateResult::failed, say}; };
    if (!runningInstalledCopy()) {
        if (!toldNotInstalled_)
            logf(
                "actualización: esta copia no la instaló el instalador de Veltrano AC; la versión nueva se baja "
                "desde %s",
                downloadPageURL(o_.webBase).c_str());
        toldNotInstalled_ = true;
        return {};
    }
    const ctx c = ctx::background();
    const std::string ua = "VeltranoAC/" + o_.version;
    auto manifest = httpGetSmall(c, manifestURL(o_.webBase), 64 * 1024, ua);
    if (!manifest) {
        logf("actualización: %s", manifest.error().message().c_str());
        return failed(sayNoConnection);
    }
    auto sigText = httpGetSmall(c, signatureURL(o_.webBase), 4 * 1024, ua);
    if (!sigText) {
        logf("actualización: %s", sigText.error().message().c_str());
        return failed(sayNoConnection);
    }
    auto sig = decodeSignature(*sigText);
    if (!sig) {
        logf("actualización: %s", sig.error().message().c_str());
        return failed(sayRefused);
    }

    // The release key always; the development key only for a web base on this PC.
    error bad = error::make("sin clave");
    if (auto k = parsePublicKey(releaseUpdateKey)) bad = verifySignature(*manifest, *sig, *k);
    if (bad && developmentKeyTrusted(o_.webBase))
        if (auto k = parsePublicKey(developmentUpdateKey)) bad = verifySignature(*manifest, *sig, *k);
    if (bad) {
        logLine("actualización: el manifiesto no tiene una firma válida de Veltrano; no se instala nada");
        return failed(sayRefused);
    }

    auto m = decodeManifest(*manifest);
    if (!m) {
        logf("actualización: %s", m.error().message().c_str());
        return failed(sayRefused);
    }
    if (!isNewerVersion(m->version, o_.version)) return {updateResult::upToDate, ""};
    if (std::string why = checkPackageURL(m->url, o_.webBase); !why.empty()) {
        logf("actualización: %s; no se instala nada", why.c_str());
        return failed(sayRefused);
    }

    auto dir = stateDir();
    if (!dir) {
        logf("actualización: %s", dir.error().message().c_str());
        return failed(sayNotInstalled);
    }
    const std::string file = *dir + "\\VeltranoAC-" + m->version + ".msi";
    publish(updatePhase::downloading, &m->version);
    logf("actualización: se baja la versión %s", m->version.c_str());
    auto got = httpDownload(c, m->url, file, m->size, ua);
    if (!got) {
        logf("actualización: %s; se vuelve a intentar más tarde", got.error().message().c_str());
        return failed(sayCut);
    }
    if (got->size < m->size) {
        DeleteFileW(widen(file).c_str());
        logf("actualización: la descarga quedó incompleta (%lld de %lld bytes); se vuelve a intentar más tarde",
             static_cast<long long>(got->size), static_cast<long long>(m->size));
        return failed(sayCut);
    }
    if (got->size != m->size || got->sha256 != m->sha256) {
        DeleteFileW(widen(file).c_str());
        logf("actualización: el paquete no coincide con el manifiesto (%lld bytes, SHA-256 %s); no se instala",
             static_cast<long long>(got->size), got->sha256.c_str());
        return failed(sayRefused);
    }
    if (!urgent) waitForGameToClose();
    publish(updatePhase::installing);
    logf("actualización: se instala la versión %s", m->version.c_str());
    if (error e = startInstaller(file, o_.autostart ? o_.autostart() : true)) {
        logf("actualización: %s", e.message().c_str());
        return failed(sayNotInstalled);
    }
    // The installer closes this client before it replaces it; if it is still here long after,
    // the install did not happen, and the next check tries again.
    std::this_thread::sleep_for(installerGrace);
    logLine("actualización: el instalador no cerró el AC; se vuelve a intentar más tarde");
    return failed(sayNotInstalled);
}

void updatingUI::setStatus(const status& s) {
    u_.onStatus(s);
    if (inner_) inner_->setStatus(s);
}

void updatingUI::showPairCode(const std::string& code, const std::string& link) {
    if (inner_) inner_->showPairCode(code, link);
}

}  // namespace vt
