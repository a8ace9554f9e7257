// updater::check step by step through its seam: a scripted transport, a driven clock, a
// scripted game, and the real BCrypt, files and folder under Wine. The manifest is signed by
// a key made for the test; the package is any bytes (the installer is scripted too).
#include <windows.h>
#include <bcrypt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/text.hpp"
#include "update/update.hpp"
#include "update/updater.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

constexpr const char* base = "http://127.0.0.1:8787";

std::string base64(const std::uint8_t* p, size_t n) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < n ? abc[v & 63] : '=';
    }
    return out;
}

// A P-256 key pair of BCrypt's, for signing manifests the way the vendor does.
class signer {
public:
    signer() {
        EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0), 0);
        EXPECT_EQ(BCryptGenerateKeyPair(alg_, &key_, 256, 0), 0);
        EXPECT_EQ(BCryptFinalizeKeyPair(key_, 0), 0);
        std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
        ULONG got = 0;
        EXPECT_EQ(BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                                  &got, 0),
                  0);
        std::copy(blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB), blob.end(), pub.begin());
    }
    ~signer() {
        BCryptDestroyKey(key_);
        BCryptCloseAlgorithmProvider(alg_, 0);
    }
    std::string sign(std::string_view message) {
        digest256 d = sha256(message);
        std::uint8_t sig[64];
        ULONG got = 0;
        EXPECT_EQ(BCryptSignHash(key_, nullptr, d.data(), static_cast<ULONG>(d.size()), sig, sizeof sig, &got, 0), 0);
        return base64(sig, got);
    }
    eccPublicKey pub{};

private:
    BCRYPT_ALG_HANDLE alg_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

std::string tempFolder() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    static std::atomic<int> n{0};
    std::string dir = narrow(tmp) + strf("vt-check-%lu-%d", GetCurrentProcessId(), n++);
    CreateDirectoryW(widen(dir).c_str(), nullptr);
    return dir;
}

std::string readFile(const std::string& path) {
    uniqueHandle f(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!f) return "<none>";
    std::string out(1 << 20, '\0');
    DWORD got = 0;
    (void)ReadFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    out.resize(got);
    return out;
}

void writeFile(const std::string& path, std::string_view data) {
    uniqueHandle f(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD put = 0;
    ASSERT_TRUE(f && WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
}

bool exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The release folder the service publishes, and what it may get wrong.
struct release {
    std::string version = "0.2.0";
    std::string package = std::string(3000, 'p') + "fin";
    std::string url = std::string(base) + "/descargas/ac/VeltranoAC-0.2.0.msi";
    std::int64_t sizeDelta = 0;     // the manifest's size minus the package's
    bool otherKey = false;          // signed by a key the client does not trust
    bool changedAfterSign = false;  // a blank added to the manifest after signing
    bool flipPackageByte = false;   // the package served differs from the one described
    int manifestStatus = 200;
    size_t cutAt = std::string::npos;  // the package's transfer fails after this many bytes
};

// One updater over a scripted world.
class world {
public:
    // `platform`: the updater can ask the platform for the game; otherwise only statuses tell.
    explicit world(release r = {}, bool platform = true) : rel(std::move(r)), folder(tempFolder()) {
        updaterSeam s;
        s.get = [this](const ctx& c, const std::string& url, duration deadline, const bodySink& sink) {
            return get(c, url, deadline, sink);
        };
        s.installedCopy = [] { return true; };
        s.folder = [this]() -> result<std::string> { return folder; };
        s.startInstaller = [this](const std::string& package, bool autostart) -> error {
            std::lock_guard lk(mu);
            installs.push_back({package, readFile(package), autostart});
            cv.notify_all();
            return installerFails ? error::make("msiexec: no se pudo") : error{};
        };
        // The installer's grace period: as long as the test holds it, or the run lasts.
        s.sleep = [this](const ctx& c, duration) {
            std::unique_lock lk(mu);
            while (!c.cancelled() && !graceOver) cv.wait_for(lk, 10ms);
            return !c.cancelled();
        };
        s.now = [this] { return monoPoint{} + std::chrono::duration_cast<monoPoint::duration>(clock.load()); };
        s.keys.push_back(trusted.pub);
        u.emplace(updaterOptions{.webBase = base,
                                 .version = "0.1.0",
                                 .autostart = [] { return false; },
                                 .gameRunning = platform ? std::function<bool()>([this] { return platformGame.load(); })
                                                         : std::function<bool()>()},
                  std::move(s));
        u->setListener([this] {
            std::lock_guard lk(mu);
            phases.push_back(u->state().Phase);
            cv.notify_all();
        });
    }
    ~world() {
        u.reset();
        removeAll(folder);
    }

    // The manifest as served, and its signature.
    std::string manifest() const {
        const std::string sha = hexLower(std::span<const std::uint8_t>(sha256(rel.package).data(), 32));
        return "{\"version\":\"" + rel.version + "\",\"url\":\"" + rel.url + "\",\"sha256\":\"" + sha +
               "\",\"size\":" + std::to_string(static_cast<std::int64_t>(rel.package.size()) + rel.sizeDelta) + "}";
    }

    error get(const ctx& c, const std::string& url, duration deadline, const bodySink& sink) {
        {
            std::lock_guard lk(mu);
            fetched.push_back(url);
            deadlines[url] = deadline;
        }
        if (c.cancelled()) return errCanceled;
        const std::string m = manifest();
        if (url == manifestURL(base)) {
            if (rel.manifestStatus == 404) return error::wrap("GET " + url, errNotPublished);
            if (rel.manifestStatus != 200) return error::make(strf("GET %s: %d", url.c_str(), rel.manifestStatus));
            return sink(rel.changedAfterSign ? m + " " : m);
        }
        if (url == signatureURL(base)) return sink(rel.otherKey ? other.sign(m) : trusted.sign(m));
        if (url == rel.url) {
            std::string body = rel.package;
            if (rel.flipPackageByte) body[body.size() / 2] ^= 1;
            if (rel.sizeDelta < 0) body += std::string(static_cast<size_t>(-rel.sizeDelta), 'x');
            if (rel.cutAt != std::string::npos) {
                if (error e = sink(std::string_view(body).substr(0, rel.cutAt))) return e;
                return error::make("se cortó la conexión");
            }
            // In two pieces, as a transfer comes.
            if (error e = sink(std::string_view(body).substr(0, body.size() / 2))) return e;
            return sink(std::string_view(body).substr(body.size() / 2));
        }
        return error::make("GET " + url + ": 404");
    }

    // Waits until a check has ended (the phase back at idle after `n` phases seen at least).
    template <class Pred>
    bool waitFor(Pred p, std::chrono::seconds limit = 30s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return p(); });
    }
    bool checkEnded(size_t phasesBefore = 0) {
        return waitFor([&] { return phases.size() > phasesBefore && phases.back() == updatePhase::idle; });
    }
    void beat(bool game) {
        status s;
        s.State = stateActive;
        s.GameRunning = game;
        u->onStatus(s);
    }
    void outdated(bool game) {
        status s;
        s.State = stateOffline;
        s.Kind = errorKind::outdated;
        s.GameRunning = game;
        u->onStatus(s);
    }
    size_t phaseCount() {
        std::lock_guard lk(mu);
        return phases.size();
    }
    size_t installCount() {
        std::lock_guard lk(mu);
        return installs.size();
    }
    size_t fetchCount(const std::string& url) {
        std::lock_guard lk(mu);
        return static_cast<size_t>(std::count(fetched.begin(), fetched.end(), url));
    }
    std::vector<std::string> msiFiles() {
        std::vector<std::string> out;
        WIN32_FIND_DATAW fd{};
        HANDLE h = FindFirstFileW(widen(folder + "\\*.msi").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return out;
        do out.push_back(narrow(fd.cFileName));
        while (FindNextFileW(h, &fd));
        FindClose(h);
        return out;
    }
    static void removeAll(const std::string& dir) {
        WIN32_FIND_DATAW fd{};
        HANDLE h = FindFirstFileW(widen(dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = narrow(fd.cFileName);
                if (name == "." || name == "..") continue;
                const std::string p = dir + "\\" + name;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeAll(p);
                else
                    DeleteFileW(widen(p).c_str());
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryW(widen(dir).c_str());
    }

    struct install {
        std::string package, bytes;
        bool autostart;
    };
    release rel;
    signer trusted, other;
    const std::string folder;
    std::atomic<bool> platformGame{false};
    std::atomic<duration> clock{duration::zero()};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> fetched;
    std::map<std::string, duration> deadlines;
    std::vector<install> installs;
    std::vector<updatePhase> phases;
    bool installerFails = false;
    bool graceOver = false;
    std::optional<updater> u;
};

constexpr const char* sayRefused =
    "La versión nueva no pasó los controles de seguridad, así que no se instaló nada. Probá de nuevo más tarde.";
constexpr const char* sayCut = "Se cortó la descarga de la versión nueva. Probá de nuevo en un rato.";
constexpr const char* sayNoConnection =
    "No pudimos conectar con Veltrano para buscar actualizaciones. Probá de nuevo en un rato.";

TEST(UpdaterCheck, StepsTable) {
    struct row {
        const char* name;
        release rel;
        updateResult result;
        const char* failure;  // when failed
        bool packageFetched;
    };
    release other;
    other.otherKey = true;
    release changed;
    changed.changedAfterSign = true;
    release same;
    same.version = "0.1.0";
    release older;
    older.version = "0.0.9";
    release flipped;
    flipped.flipPackageByte = true;
    release larger;
    larger.sizeDelta = -10;  // the package is 10 bytes longer than the manifest says
    release shorter;
    shorter.sizeDelta = 10;
    release cut;
    cut.cutAt = 1000;
    release missing;
    missing.manifestStatus = 503;
    release unpublished;
    unpublished.manifestStatus = 404;
    release host;
    host.url = "http://127.0.0.2:8787/descargas/ac/VeltranoAC-0.2.0.msi";
    release fragment;
    fragment.url = "http://127.0.0.1:8787#@127.0.0.2:8787/descargas/ac/VeltranoAC-0.2.0.msi";
    const row rows[] = {
        {"signed by another key", other, updateResult::failed, sayRefused, false},
        {"changed after signing", changed, updateResult::failed, sayRefused, false},
        {"the same version", same, updateResult::upToDate, "", false},
        {"an older version", older, updateResult::upToDate, "", false},
        {"a byte of the package changed", flipped, updateResult::failed, sayRefused, true},
        {"a package longer than announced", larger, updateResult::failed, sayRefused, true},
        {"a package shorter than announced", shorter, updateResult::failed, sayCut, true},
        {"the transfer cut", cut, updateResult::failed, sayCut, true},
        {"the manifest unavailable", missing, updateResult::failed, sayNoConnection, false},
        {"nothing published", unpublished, updateResult::noRelease, "", false},
        {"the package on another host", host, updateResult::failed, sayRefused, false},
        {"a fragment before an @", fragment, updateResult::failed, sayRefused, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        world w(r.rel);
        writeFile(w.folder + "\\VeltranoAC-0.1.0.msi", "el paquete ya instalado");
        writeFile(w.folder + "\\otro.txt", "no es nuestro");
        w.beat(false);
        ASSERT_TRUE(w.checkEnded());
        const updateState st = w.u->state();
        EXPECT_EQ(st.Result, r.result);
        EXPECT_NE(st.CheckedAt, std::chrono::system_clock::time_point{});
        // The package of the running version was there: this run is an update's.
        EXPECT_EQ(st.Updated, "0.1.0");
        EXPECT_EQ(st.Failure, r.result == updateResult::failed ? r.failure : "");
        EXPECT_EQ(w.fetchCount(r.rel.url), r.packageFetched ? 1u : 0u);
        EXPECT_EQ(w.installCount(), 0u);
        // Nothing is left to install; what the folder had of ours is gone, the rest stays.
        EXPECT_EQ(w.msiFiles(), std::vector<std::string>{});
        EXPECT_TRUE(exists(w.folder + "\\otro.txt"));
    }
}

TEST(UpdaterCheck, InstallsTheCheckedBytesWithTheirLimits) {
    world w;
    w.beat(false);
    ASSERT_TRUE(w.waitFor([&] { return !w.installs.empty(); }));
    EXPECT_EQ(w.u->state().Updated, "") << "no package of 0.1.0 was there";
    const std::string file = w.folder + "\\VeltranoAC-0.2.0.msi";
    {
        std::lock_guard lk(w.mu);
        EXPECT_EQ(w.installs[0].package, file);
        EXPECT_EQ(w.installs[0].bytes, w.rel.package);
        EXPECT_FALSE(w.installs[0].autostart);
        EXPECT_EQ(w.deadlines[manifestURL(base)], manifestDeadline);
        EXPECT_EQ(w.deadlines[signatureURL(base)], manifestDeadline);
        EXPECT_EQ(w.deadlines[w.rel.url], packageDeadline(static_cast<std::int64_t>(w.rel.package.size())));
    }
    EXPECT_EQ(w.u->state().Phase, updatePhase::installing);
    EXPECT_EQ(w.u->state().Offered, "0.2.0");
    // While the installer runs, the checked file can be read but neither changed nor removed.
    {
        uniqueHandle wr(CreateFileW(widen(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(wr) << "abierto para escribir";
        EXPECT_FALSE(DeleteFileW(widen(file).c_str()));
        uniqueHandle rd(
            CreateFileW(widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(rd) << "msiexec lo lee";
    }
    // The installer did not close the client within its grace: a failure, tried again later.
    {
        std::lock_guard lk(w.mu);
        w.graceOver = true;
    }
    ASSERT_TRUE(w.checkEnded());
    EXPECT_EQ(w.u->state().Result, updateResult::failed);
}

TEST(UpdaterCheck, AFolderThatTakesNoFileSaysSo) {
    world w;
    // The package's name is taken by a folder: CreateFileW is refused as in a read-only folder.
    ASSERT_TRUE(CreateDirectoryW(widen(w.folder + "\\VeltranoAC-0.2.0.msi").c_str(), nullptr));
    w.beat(false);
    ASSERT_TRUE(w.checkEnded());
    const updateState st = w.u->state();
    EXPECT_EQ(st.Result, updateResult::failed);
    EXPECT_NE(st.Failure.find("la carpeta de Veltrano AC no deja escribir"), std::string::npos) << st.Failure;
    EXPECT_EQ(w.fetchCount(w.rel.url), 0u);
}

// The wait for the game: what ends it and what does not.
TEST(UpdaterCheck, WaitsForTheGameWhateverTheConnection) {
    world w;
    w.platformGame = true;
    w.beat(true);
    ASSERT_TRUE(w.waitFor([&] { return w.u->state().Phase == updatePhase::waiting; }));
    // A failed heartbeat (the connection, not the game) changes nothing: the status keeps
    // the game's last known state, and the platform still sees it.
    status off;
    off.State = stateOffline;
    off.Kind = errorKind::server;
    off.GameRunning = true;
    w.u->onStatus(off);
    // A status that says the game closed while the platform still sees it: the platform's
    // answer right before installing wins. Then the game really closes.
    w.u->setGameRunning(false);
    EXPECT_FALSE(w.waitFor([&] { return !w.installs.empty(); }, 2s));
    EXPECT_EQ(w.u->state().Phase, updatePhase::waiting);
    w.platformGame = false;
    w.u->setGameRunning(false);
    ASSERT_TRUE(w.waitFor([&] { return !w.installs.empty(); }));
}

TEST(UpdaterCheck, WithoutThePlatformTheLastKnownGameCounts) {
    world w({}, false);
    w.beat(true);
    ASSERT_TRUE(w.waitFor([&] { return w.u->state().Phase == updatePhase::waiting; }));
    // Heartbeats fail while the game runs: their statuses keep GameRunning, nothing installs.
    for (errorKind k : {errorKind::server, errorKind::network, errorKind::unreachable}) {
        status off;
        off.State = stateOffline;
        off.Kind = k;
        off.GameRunning = true;
        w.u->onStatus(off);
    }
    EXPECT_FALSE(w.waitFor([&] { return !w.installs.empty(); }, 2s));
    // A source that sees the game end (a window event hook, say) lets it go ahead.
    w.u->setGameRunning(false);
    ASSERT_TRUE(w.waitFor([&] { return !w.installs.empty(); }));
}

TEST(UpdaterCheck, WhatEndsAWaitAtOnce) {
    // The player's "update now", and the service refusing this version, end a wait for the
    // game while it still runs.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "Actualizar ahora" : "426");
        world w;
        w.platformGame = true;
        w.beat(true);
        ASSERT_TRUE(w.waitFor([&] { return w.u->state().Phase == updatePhase::waiting; }));
        if (way == 0)
            EXPECT_TRUE(w.u->checkNow(true));
        else
            w.outdated(true);
        ASSERT_TRUE(w.waitFor([&] { return !w.installs.empty(); }));
    }
    // A 426 that starts the check: no wait at all.
    world w;
    w.platformGame = true;
    w.outdated(true);
    ASSERT_TRUE(w.waitFor([&] { return !w.installs.empty(); }));
    std::lock_guard lk(w.mu);
    EXPECT_EQ(std::count(w.phases.begin(), w.phases.end(), updatePhase::waiting), 0);
}

TEST(UpdaterCheck, AFailedUpdateNowLeavesNoUrgencyBehind) {
    world w;
    w.installerFails = true;
    w.platformGame = true;
    w.beat(true);
    ASSERT_TRUE(w.waitFor([&] { return w.u->state().Phase == updatePhase::waiting; }));
    EXPECT_TRUE(w.u->checkNow(true));
    ASSERT_TRUE(w.waitFor([&] { return !w.installs.empty() && w.u->state().Phase == updatePhase::idle; }));
    EXPECT_EQ(w.u->state().Result, updateResult::failed);
    // The retry, 10 minutes later, waits for the game again.
    w.clock = duration(10min);
    w.beat(true);
    ASSERT_TRUE(w.waitFor([&] { return std::count(w.phases.begin(), w.phases.end(), updatePhase::waiting) >= 2; }));
    EXPECT_EQ(w.installCount(), 1u);
}

TEST(UpdaterCheck, RetriesAfterAGrowingPause) {
    release missing;
    missing.manifestStatus = 503;
    world w(missing);
    const std::string m = manifestURL(base);
    w.beat(false);
    ASSERT_TRUE(w.checkEnded());
    // 10 min, then 30 min, then 2 h after each failure; each heartbeat before that finds
    // nothing due (the check it would start is seen as a manifest fetch).
    const duration pauses[] = {10min, 30min, 2h, 6h};
    duration at = duration::zero();
    for (size_t i = 0; i < std::size(pauses); ++i) {
        SCOPED_TRACE(i);
        const size_t before = w.fetchCount(m);
        w.clock = at + pauses[i] - 1s;
        w.beat(false);
        w.clock = at + pauses[i];
        const size_t phases = w.phaseCount();
        w.beat(false);
        ASSERT_TRUE(w.checkEnded(phases));
        EXPECT_EQ(w.fetchCount(m), before + 1) << "una sola búsqueda, a su hora";
        at = w.clock.load();
    }
    // Once it works, the regular 6 hours again.
    w.rel.manifestStatus = 200;
    w.rel.version = "0.1.0";
    w.clock = at + 6h;
    const size_t phases = w.phaseCount();
    w.beat(false);
    ASSERT_TRUE(w.checkEnded(phases));
    EXPECT_EQ(w.u->state().Result, updateResult::upToDate);
    const size_t before = w.fetchCount(m);
    w.clock = w.clock.load() + 6h - 1s;
    w.beat(false);
    w.clock = w.clock.load() + 1s;
    const size_t later = w.phaseCount();
    w.beat(false);
    ASSERT_TRUE(w.checkEnded(later));
    EXPECT_EQ(w.fetchCount(m), before + 1);
}

TEST(UpdaterCheck, EndingTheRunStopsACheckAndJoins) {
    world w;
    w.platformGame = true;
    w.beat(true);
    ASSERT_TRUE(w.waitFor([&] { return w.u->state().Phase == updatePhase::waiting; }));
    w.u.reset();  // cancels and joins: returns although the game still runs
    EXPECT_EQ(w.installCount(), 0u);
}

}  // namespace
}  // namespace vt
