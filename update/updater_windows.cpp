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
#include "update/update.hpp"
#include "update/update_windows.hpp"

namespace vt {

namespace {

constexpr auto checkEvery = std::chrono::hours(6);
// What the installer gets to close this client after it was started.
constexpr auto installerGrace = std::chrono::minutes(3);

}  // namespace

updater::updater(updaterOptions o) : o_(std::move(o)) {}

void updater::onStatus(const status& s) {
    const bool outdated = s.State == stateOffline && s.LastError.find(errOutdated.message()) != std::string::npos;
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
        if (!started_) start = started_ = true;
    }
    cv_.notify_all();
    if (start) std::thread([this] { loop(); }).detach();
}

void updater::loop() {
    for (;;) {
        bool urgent = false;
        {
            std::unique_lock lk(mu_);
            // The first check waits for its trigger; later ones also come every checkEvery.
            if (!cv_.wait_for(lk, checkEvery, [&] { return due_; }) && !sawActive_) continue;
            urgent = urgent_;
            due_ = urgent_ = false;
        }
        try {
            check(urgent);
        } catch (const std::exception& e) {
            logf("actualización: %s", e.what());
        } catch (...) {
            logLine("actualización: error inesperado");
        }
    }
}

void updater::waitForGameToClose() {
    std::unique_lock lk(mu_);
    if (!gameRunning_) return;
    logLine("actualización: espera a que se cierre el juego");
    cv_.wait(lk, [&] { return !gameRunning_ || urgent_; });
}

void updater::check(bool urgent) {
    if (!runningInstalledCopy()) {
        if (!toldNotInstalled_)
            logf(
                "actualización: esta copia no la instaló el instalador de Veltrano AC; la versión nueva se baja "
                "desde %s",
                manifestURL(o_.webBase).substr(0, manifestURL(o_.webBase).rfind('/') + 1).c_str());
        toldNotInstalled_ = true;
        return;
    }
    const ctx c = ctx::background();
    const std::string ua = "VeltranoAC/" + o_.version;
    auto manifest = httpGetSmall(c, manifestURL(o_.webBase), 64 * 1024, ua);
    if (!manifest) return logf("actualización: %s", manifest.error().message().c_str());
    auto sigText = httpGetSmall(c, signatureURL(o_.webBase), 4 * 1024, ua);
    if (!sigText) return logf("actualización: %s", sigText.error().message().c_str());
    auto sig = decodeSignature(*sigText);
    if (!sig) return logf("actualización: %s", sig.error().message().c_str());

    // The release key always; the development key only for a web base on this PC.
    error bad = error::make("sin clave");
    if (auto k = parsePublicKey(releaseUpdateKey)) bad = verifySignature(*manifest, *sig, *k);
    if (bad && developmentKeyTrusted(o_.webBase))
        if (auto k = parsePublicKey(developmentUpdateKey)) bad = verifySignature(*manifest, *sig, *k);
    if (bad) return logLine("actualización: el manifiesto no tiene una firma válida de Veltrano; no se instala nada");

    auto m = decodeManifest(*manifest);
    if (!m) return logf("actualización: %s", m.error().message().c_str());
    if (!isNewerVersion(m->version, o_.version)) return;
    if (std::string why = checkPackageURL(m->url, o_.webBase); !why.empty())
        return logf("actualización: %s; no se instala nada", why.c_str());

    auto dir = stateDir();
    if (!dir) return logf("actualización: %s", dir.error().message().c_str());
    const std::string file = *dir + "\\VeltranoAC-" + m->version + ".msi";
    logf("actualización: se baja la versión %s", m->version.c_str());
    auto got = httpDownload(c, m->url, file, m->size, ua);
    if (!got) return logf("actualización: %s; se vuelve a intentar más tarde", got.error().message().c_str());
    if (got->size < m->size) {
        DeleteFileW(widen(file).c_str());
        return logf("actualización: la descarga quedó incompleta (%lld de %lld bytes); se vuelve a intentar más tarde",
                    static_cast<long long>(got->size), static_cast<long long>(m->size));
    }
    if (got->size != m->size || got->sha256 != m->sha256) {
        DeleteFileW(widen(file).c_str());
        return logf("actualización: el paquete no coincide con el manifiesto (%lld bytes, SHA-256 %s); no se instala",
                    static_cast<long long>(got->size), got->sha256.c_str());
    }
    if (!urgent) waitForGameToClose();
    logf("actualización: se instala la versión %s", m->version.c_str());
    if (error e = startInstaller(file, o_.autostart ? o_.autostart() : true))
        return logf("actualización: %s", e.message().c_str());
    // The installer closes this client before it replaces it; if it is still here long after,
    // the install did not happen, and the next check tries again.
    std::this_thread::sleep_for(installerGrace);
    logLine("actualización: el instalador no cerró el AC; se vuelve a intentar más tarde");
}

void updatingUI::setStatus(const status& s) {
    u_.onStatus(s);
    if (inner_) inner_->setStatus(s);
}

void updatingUI::showPairCode(const std::string& code, const std::string& link) {
    if (inner_) inner_->showPairCode(code, link);
}

}  // namespace vt
