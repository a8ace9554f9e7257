/*
 * Looks for a newer release on the web, downloads it, verifies it and hands it to the Windows
 * installer, on one background thread. That thread sleeps in loop() until a status report, or a
 * call to checkNow(), marks a check as due; check() then does the work from manifest to installer
 * start and returns an outcome that loop() publishes. The requests, the game state and the
 * published state are shared under mu_, and cv_ wakes the thread when they change. Network, clock,
 * folder and installer go through a seam of callables, so they can be replaced. Cancelling the run
 * context wakes the thread and ends it.
 */
#include "update/updater.hpp"

#include <windows.h>

#include <chrono>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#include "api/api.hpp"
#include "base/log.hpp"
#include "base/settings.hpp"
#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"
#include "state/installed_windows.hpp"
#include "state/statedir.hpp"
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
constexpr const char* sayFolder =
    "No se pudo guardar la versión nueva: la carpeta de Veltrano AC no deja escribir. Revisá sus permisos "
    "(%LOCALAPPDATA%\\VeltranoAC).";
constexpr const char* sayDiskFull =
    "No hay lugar en el disco para guardar la versión nueva. Liberá espacio y probá de nuevo.";
constexpr const char* sayUnexpected = "Algo salió mal al buscar actualizaciones. Probá de nuevo más tarde.";

const char* sayForFileError(DWORD code) {
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? sayDiskFull : sayFolder;
}

// SHA-256 and size of everything `f` holds, read from its start.
result<std::pair<std::string, std::int64_t>> hashOpenFile(HANDLE f) {
    LARGE_INTEGER zero{};
    // The same handle is hashed more than once; without the rewind a second pass would start at
    // the end and return size 0.
    if (!SetFilePointerEx(f, zero, nullptr, FILE_BEGIN)) return fail(systemErrorText(GetLastError()));
    sha256Hasher h;
    std::vector<char> buf(64 * 1024);
    std::int64_t size = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
            return fail(systemErrorText(GetLastError()));
        // ReadFile reports the end of a file as success with zero bytes, so this is the normal way
        // out of the loop.
        if (got == 0) break;
        size += got;
        if (!h.update(buf.data(), got)) return fail("SHA-256 del paquete: el sistema lo rechazó");
    }
    auto d = h.finish();
    if (!d) return fail(d.error());
    return std::pair{hexLower(std::span<const std::uint8_t>(d->data(), d->size())), size};
}

}  // namespace

updaterSeam realUpdaterSeam(const std::string& webBase, const std::string& clientVersion) {
    updaterSeam s;
    // The lambda below keeps its own copy of this string, because the seam outlives this function.
    const std::string ua = "VeltranoAC/" + clientVersion;
    s.get = [ua](const ctx& c, const std::string& url, duration deadline, const bodySink& sink) {
        return httpGet(c, url, deadline, ua, sink);
    };
    s.installedCopy = [] { return runningInstalledCopy(); };
    s.folder = [] { return stateDir(); };
    s.startInstaller = [](const std::string& package, bool autostart) { return startInstaller(package, autostart); };
    s.sleep = [](const ctx& c, duration d) { return sleepCtx(c, d); };
    s.now = [] { return std::chrono::steady_clock::now(); };
    // A key that does not parse is left out. With no keys at all, check() refuses every manifest.
    if (auto k = parsePublicKey(releaseUpdateKey)) s.keys.push_back(*k);
    if (developmentBuild() && developmentKeyTrusted(webBase))
        if (auto k = parsePublicKey(developmentUpdateKey)) s.keys.push_back(*k);
    return s;
}

// The options are copied into the first argument, not moved: the second argument still reads them,
// and the order of evaluation is not fixed.
updater::updater(updaterOptions o) : updater(o, realUpdaterSeam(o.webBase, o.version)) {}

updater::updater(updaterOptions o, updaterSeam seam)
    : o_(std::move(o)), seam_(std::move(seam)), run_(ctx::background()) {
    // A child of the caller's context: cancelling o_.root stops the updater too, while cancelRun_
    // stops only this one.
    std::tie(run_, cancelRun_) = ctx::withCancel(o_.root);
    st_.CanUpdate = seam_.installedCopy();
    stopReg_ = run_.onCancel([this] {
        {
            // Setting the flag under mu_ keeps the wake-up from being lost between the thread's
            // test of stopping_ and its sleep.
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
    });
    // Started last, because loop() uses the context, seam and state set up above without further
    // checks.
    task_ = std::jthread([this] { loop(); });
}

updater::~updater() {
    // Must come before the join: loop() waits on stopping_, not on the jthread's stop token, so
    // joining first would never return.
    cancelRun_();
    if (task_.joinable()) task_.join();
}

updateState updater::state() const {
    std::lock_guard lk(mu_);
    return st_;
}

void updater::setListener(std::function<void()> f) {
    std::lock_guard lk(mu_);
    listener_ = std::move(f);
}

void updater::notifyListener() {
    // The listener is called from a copy and outside mu_, so it may call state() or checkNow(),
    // which lock it. A replaced listener can therefore still get one last call after setListener()
    // returns.
    std::function<void()> f;
    {
        std::lock_guard lk(mu_);
        f = listener_;
    }
    if (!f) return;
    // loop() notifies outside its own try block, so an exception let through here would end the
    // process.
    try {
        f();
    } catch (...) {
        logLine("actualización: el aviso del estado falló");
    }
}

// A null `offered` keeps the version announced earlier.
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
    const monoPoint now = seam_.now();
    {
        std::lock_guard lk(mu_);
        // The game's last known state, whatever the connection does: a failed heartbeat
        // keeps the GameRunning of the last one that went through.
        gameRunning_ = s.GameRunning;
        // The first active status asks for a check; later ones only do so through the interval
        // below.
        if (s.State == stateActive && !sawActive_) {
            sawActive_ = true;
            due_ = true;
        }
        // Acts on the change to outdated, not on each report: repeated outdated statuses ask once,
        // and a different status in between arms it again.
        if (outdated && !wasOutdated_) {
            due_ = true;
            urgentDue_ = true;
            // An update already waiting for the game goes ahead too.
            urgent_ = true;
        }
        wasOutdated_ = outdated;
        // Every checkEvery after the last check, sooner after a failed one, as long as
        // heartbeats come.
        const duration pause = failures_ > 0 ? retryPause(failures_) : duration(checkEvery);
        // Until a check has finished, lastCheck_ means nothing, hence checked_. After a check at
        // 10:00 that did not fail, an active status at 15:59 does nothing and one at 16:00 makes
        // the next check due.
        if (s.State == stateActive && checked_ && now - lastCheck_ >= pause) due_ = true;
    }
    cv_.notify_all();
}

void updater::setGameRunning(bool running) {
    {
        std::lock_guard lk(mu_);
        // This wakes waitForGameToClose(), which asks o_.gameRunning again when there is one; that
        // answer then replaces this value.
        gameRunning_ = running;
    }
    cv_.notify_all();
}

// Returns true when the request was taken. While a check is due or in progress it returns false,
// except for an urgent request during the wait for the game, which releases that wait instead of
// starting another check.
bool updater::checkNow(bool urgent) {
    {
        std::lock_guard lk(mu_);
        if (st_.Phase == updatePhase::waiting && urgent) {
            // Downloaded and waiting for the game: the player asked, so it goes ahead.
            urgent_ = true;
        } else if (st_.Phase != updatePhase::idle || due_) {
            return false;
        } else {
            due_ = true;
            urgentDue_ = urgentDue_ || urgent;
            // Shown at once: the check's task may still be waking up.
            st_.Phase = updatePhase::checking;
        }
    }
    cv_.notify_all();
    notifyListener();
    return true;
}

void updater::loop() {
    for (;;) {
        {
            std::unique_lock lk(mu_);
            // due_ is a flag, not a queue: several requests before the wake-up give one check,
            // while one that onStatus() sets during a check stays and starts another right after
            // it.
            cv_.wait(lk, [&] { return due_ || stopping_; });
            if (stopping_) return;
            // The urgency of this check only: a player's "update now" that fails does not
            // make a later, periodic update skip the wait for the game.
            urgent_ = urgentDue_;
            due_ = urgentDue_ = false;
        }
        publish(updatePhase::checking);
        outcome out;
        try {
            out = check();
        } catch (const std::exception& e) {
            logf("actualización: %s", e.what());
            out = {updateResult::failed, sayUnexpected};
        } catch (...) {
            logLine("actualización: error inesperado");
            out = {updateResult::failed, sayUnexpected};
        }
        // A cancelled check returns an empty outcome that says nothing about the release, so it is
        // dropped before it can reach the published state.
        if (run_.cancelled()) return;
        {
            std::lock_guard lk(mu_);
            lastCheck_ = seam_.now();
            checked_ = true;
            urgent_ = false;
            // Counts failures in a row, which set the pause in onStatus(): failed, failed, up to
            // date gives 1, 2, 0.
            if (out.result == updateResult::failed)
                ++failures_;
            else
                failures_ = 0;
            st_.Phase = updatePhase::idle;
            st_.Result = out.result;
            st_.CheckedAt = std::chrono::system_clock::now();
            st_.Failure = out.result == updateResult::failed ? out.failure : std::string();
            // After a failure Offered stays, so the state still names the version that could not
            // be installed.
            if (out.result == updateResult::upToDate || out.result == updateResult::noRelease) st_.Offered.clear();
        }
        notifyListener();
    }
}

void updater::refreshGame() {
    if (!o_.gameRunning) return;
    // Asked without holding mu_, so a slow callback does not block state() or onStatus().
    const bool running = o_.gameRunning();
    std::lock_guard lk(mu_);
    gameRunning_ = running;
}

// Returns true when the install may go on and false only when the updater is stopping. The first
// pass that finds the game open announces the wait; later passes sleep up to gamePoll and ask
// again, so a closed game is noticed even if no status arrives.
bool updater::waitForGameToClose() {
    // Under mu_.
    auto goAhead = [&] { return !gameRunning_ || urgent_ || stopping_; };
    bool told = false;
    for (;;) {
        // The game's own answer, right before the decision: the last status may be old.
        refreshGame();
        {
            std::unique_lock lk(mu_);
            if (goAhead()) return !stopping_;
            if (told) {
                cv_.wait_for(lk, gamePoll, goAhead);
                continue;
            }
        }
        // Publishing locks mu_, so it happens after the block above releases it. The loop then
        // asks about the game again before its first sleep.
        told = true;
        publish(updatePhase::waiting);
        logLine("actualización: espera a que se cierre el juego");
    }
}

// Returns true if a package of the running version was there, the sign that an update led to this
// version. Running 1.4.0, a leftover 1.4.0 package gives true; a leftover 1.5.0 is deleted too but
// gives false.
bool updater::removeOldPackages(const std::string& dir) {
    // Any package left in the folder was installed already (this client runs) or belongs to
    // an update that did not happen; a new check downloads again.
    WIN32_FIND_DATAW fd{};
    const uniqueFind search(FindFirstFileW(widen(dir + "\\VeltranoAC-*.msi").c_str(), &fd));
    if (!search) return false;
    bool own = false;
    do {
        const std::string name = narrow(fd.cFileName);
        const auto v = packageFileVersion(name);
        // The wildcard matches more than our packages; directories and names without a readable
        // version are left alone.
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !v) continue;
        // Noted before the deletion, so a file that cannot be deleted still counts.
        own = own || *v == o_.version;
        if (DeleteFileW(widen(dir + "\\" + name).c_str())) logf("actualización: se borró el paquete %s", name.c_str());
    } while (FindNextFileW(search.get(), &fd));
    return own;
}

updater::outcome updater::check() {
    auto failed = [](const char* say) { return outcome{updateResult::failed, say}; };
    if (!seam_.installedCopy()) {
        if (!toldNotInstalled_)
            logf(
                "actualización: esta copia no la instaló el instalador de Veltrano AC; la versión nueva se baja "
                "desde %s",
                downloadPageURL(o_.webBase).c_str());
        toldNotInstalled_ = true;
        return {};
    }
    const ctx& c = run_;
    auto dir = seam_.folder();
    if (!dir) {
        logf("actualización: %s", dir.error().message().c_str());
        return failed(sayFolder);
    }
    if (removeOldPackages(*dir)) {
        bool first = false;
        {
            std::lock_guard lk(mu_);
            // A package that could not be deleted is found again at each check; the update is
            // announced only the first time.
            first = st_.Updated.empty();
            st_.Updated = o_.version;
        }
        if (first) {
            logf("actualización: Veltrano AC se actualizó a la versión %s", o_.version.c_str());
            notifyListener();
        }
    }

    auto fetch = [&](const std::string& url, std::size_t maxBytes) -> result<std::string> {
        std::string body;
        error e = seam_.get(c, url, manifestDeadline, [&](std::string_view piece) -> error {
            // Tested before appending, so the body never exceeds the limit: with 65000 bytes held
            // and a limit of 65536, a piece of 600 is refused.
            if (body.size() + piece.size() > maxBytes)
                return error::make(strf("GET %s: la respuesta pasa de %zu bytes", url.c_str(), maxBytes));
            body.append(piece);
            return {};
        });
        if (e) return fail(e);
        return body;
    };
    auto manifest = fetch(manifestURL(o_.webBase), 64 * 1024);
    if (!manifest) {
        if (c.cancelled()) return {};
        // Having nothing published is not a failure, so the normal interval applies instead of the
        // retry pause.
        if (manifest.error().is(errNotPublished)) {
            logLine("actualización: no hay versiones publicadas");
            return {updateResult::noRelease, ""};
        }
        logf("actualización: %s", manifest.error().message().c_str());
        return failed(sayNoConnection);
    }
    auto sigText = fetch(signatureURL(o_.webBase), 4 * 1024);
    if (!sigText) {
        if (c.cancelled()) return {};
        logf("actualización: %s", sigText.error().message().c_str());
        return failed(sayNoConnection);
    }
    auto sig = decodeSignature(*sigText);
    if (!sig) {
        logf("actualización: %s", sig.error().message().c_str());
        return failed(sayRefused);
    }
    bool signedOK = false;
    // verifyP256Signature returns an error, so the negation means a match, and one matching key is
    // enough. It covers the manifest bytes exactly as received.
    for (const auto& k : seam_.keys) signedOK = signedOK || !verifyP256Signature(*manifest, *sig, k);
    if (!signedOK) {
        logLine("actualización: el manifiesto no tiene una firma válida de Veltrano; no se instala nada");
        return failed(sayRefused);
    }

    // Decoded only after the signature matched: the version, address, size and hash used below all
    // come from here.
    auto m = decodeManifest(*manifest);
    if (!m) {
        logf("actualización: %s", m.error().message().c_str());
        return failed(sayRefused);
    }
    if (!isNewerVersion(m->version, o_.version)) return {updateResult::upToDate, ""};
    // The text is the reason for refusal; empty means the address is accepted.
    if (std::string why = checkPackageAddress(m->url, o_.webBase); !why.empty()) {
        logf("actualización: %s; no se instala nada", why.c_str());
        return failed(sayRefused);
    }

    const std::string file = *dir + "\\" + packageFileName(m->version);
    const std::wstring wfile = widen(file);
    // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS
    // empties a leftover of the same name.
    uniqueHandle out(
        CreateFileW(wfile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        // Saved first, because the calls that build the log line may change the thread's last
        // error.
        const DWORD code = GetLastError();
        logf("actualización: no se puede guardar el paquete en %s: %s", file.c_str(), systemErrorText(code).c_str());
        return failed(sayForFileError(code));
    }
    publish(updatePhase::downloading, &m->version);
    logf("actualización: se baja la versión %s", m->version.c_str());
    std::int64_t size = 0;
    DWORD writeError = 0;
    error e = seam_.get(c, m->url, packageDeadline(m->size), [&](std::string_view piece) -> error {
        // Counted before writing, so an excess piece never reaches the disk. With 1000 bytes
        // announced and 900 received, a piece of 200 makes size 1100, which later selects
        // sayRefused; a connection lost at 900 selects sayCut.
        size += static_cast<std::int64_t>(piece.size());
        if (size > m->size)
            return error::make(strf("el paquete pasa de los %lld bytes anunciados", static_cast<long long>(m->size)));
        if ((writeError = writeAll(out.get(), piece)))
            return error::make(strf("%s: %s", file.c_str(), systemErrorText(writeError).c_str()));
        return {};
    });
    // Closed before anything else touches the file: with share mode 0 still in force, both the
    // deletion and the reopening below would fail.
    out.reset();
    auto drop = [&] { DeleteFileW(wfile.c_str()); };
    if (e) {
        drop();
        if (c.cancelled()) return {};
        logf("actualización: %s; se vuelve a intentar más tarde", e.message().c_str());
        if (writeError) return failed(sayForFileError(writeError));
        return failed(size > m->size ? sayRefused : sayCut);
    }
    // A transfer can end without an error and still be short.
    if (size < m->size) {
        drop();
        logf("actualización: la descarga quedó incompleta (%lld de %lld bytes); se vuelve a intentar más tarde",
             static_cast<long long>(size), static_cast<long long>(m->size));
        return failed(sayCut);
    }

    // From here on the file is held open without sharing writes or deletion, so the bytes
    // checked are the bytes the installer reads; they are checked once now and once more
    // right before msiexec starts.
    uniqueHandle held(CreateFileW(wfile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    auto matches = [&](const char* when) {
        auto got = hashOpenFile(held.get());
        if (!got) {
            logf("actualización: no se pudo leer el paquete %s: %s", when, got.error().message().c_str());
            return false;
        }
        // The computed hash is lower-case hex and the comparison is exact, so the manifest's value
        // must have the same form.
        if (got->second != m->size || got->first != m->sha256) {
            logf("actualización: el paquete no coincide con el manifiesto %s (%lld bytes, SHA-256 %s); no se instala",
                 when, static_cast<long long>(got->second), got->first.c_str());
            return false;
        }
        return true;
    };
    if (!held) {
        logf("actualización: no se pudo abrir el paquete descargado: %s", systemErrorText(GetLastError()).c_str());
        drop();
        return failed(sayRefused);
    }
    if (!matches("al bajarlo")) {
        // The handle does not share deletion, so it has to be closed before drop() can remove the
        // file.
        held.reset();
        drop();
        return failed(sayRefused);
    }
    // When stopping, the package stays on disk; removeOldPackages() clears it at a later check.
    if (!waitForGameToClose()) return {};
    if (!matches("antes de instalarlo")) {
        held.reset();
        drop();
        return failed(sayRefused);
    }
    publish(updatePhase::installing);
    logf("actualización: se instala la versión %s", m->version.c_str());
    // Without an autostart callback the installer is told true. `held` stays open through this
    // call and the wait below, until check() returns.
    if (error se = seam_.startInstaller(file, o_.autostart ? o_.autostart() : true)) {
        logf("actualización: %s", se.message().c_str());
        return failed(sayNotInstalled);
    }
    // The installer closes this client before it replaces it; if it is still here long after,
    // the install did not happen, and the next check tries again.
    if (!seam_.sleep(c, installerGrace)) return {};
    logLine("actualización: el instalador no cerró el AC; se vuelve a intentar más tarde");
    return failed(sayNotInstalled);
}

void updatingUI::setStatus(const status& s) {
    // The updater gets each status even when there is no inner UI to pass it to.
    u_.onStatus(s);
    if (inner_) inner_->setStatus(s);
}

void updatingUI::showPairCode(const std::string& code, const std::string& link) {
    if (inner_) inner_->showPairCode(code, link);
}

}  // namespace vt
