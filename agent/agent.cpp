#include "agent/agent.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

namespace vt {

using namespace std::chrono_literals;

std::string status::String() const {
    switch (State) {
        case statePairing: return "Esperando vinculación: " + PairCode;
        case stateActive: return GameRunning ? "Activo · CS2 abierto" : "Activo";
        case stateOffline: return "Sin conexión con Veltrano";
        default: return "Iniciando…";
    }
}

std::string trimTrailingSlashes(const std::string& s) {
    auto end = s.find_last_not_of('/');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::unique_ptr<agent> newAgent(const std::string& webBase, const std::string& version, platform& plat,
                                tokenStore& store, ui* u) {
    return std::make_unique<agent>(webBase, version, plat, store, u,
                                   newWinHTTPTransport(std::string("VeltranoAC/") + version, exchangeTimeout));
}

agent::agent(const std::string& webBase, const std::string& version, platform& plat, tokenStore& store, ui* u,
             std::shared_ptr<httpTransport> transport, agentOptions opts)
    : api_(trimTrailingSlashes(webBase) + "/webhooks/ac/client", version, std::move(transport)),
      webBase_(trimTrailingSlashes(webBase)),
      version_(version),
      plat_(plat),
      store_(store),
      ui_(u),
      opts_(std::move(opts)) {}

status agent::snapshot() const {
    std::lock_guard lk(mu_);
    return st_;
}

void agent::set(const std::function<void(status&)>& f) {
    status copy;
    {
        std::lock_guard lk(mu_);
        f(st_);
        copy = st_;
    }
    if (ui_) ui_->setStatus(copy);
}

agent::session agent::newSession(const ctx& parent) {
    auto [sess, cancel] = ctx::withCancel(parent);
    std::lock_guard lk(sessMu_);
    sessCancel_ = cancel;
    bool flag = unlinkReq_;
    unlinkReq_ = false;
    return {sess, cancel, flag};
}

void agent::unlink() {
    std::function<void()> cancel;
    {
        std::lock_guard lk(sessMu_);
        unlinkReq_ = true;
        cancel = sessCancel_;
    }
    if (cancel) cancel();
}

void agent::run(const ctx& c) {
    while (!c.cancelled()) {
        auto s = newSession(c);
        if (s.unlink) {
            logLine("PC desvinculada por el usuario");
            // Both the token of the last session and the stored one (they differ only when a
            // deletion failed before) are void from now on.
            if (!current_.empty()) void_.insert(current_);
            if (auto stored = store_.load(); stored && !stored->empty()) void_.insert(*stored);
            clearStore("desvincular");
            set([](status& st) {
                st.Linked = false;
                st.LastBeat = {};
            });
        }
        runSession(s.sess);
        s.cancel();
    }
}

void agent::clearStore(const char* what) {
    if (auto e = store_.clear()) logf("%s: %s", what, e.message().c_str());
}

void agent::voidToken(const std::string& token) {
    void_.insert(token);
    clearStore("vincular de nuevo");
}

void agent::runSession(const ctx& sess) {
    current_.clear();
    std::string token;
    auto loaded = store_.load();  // a failure to read is handled like a missing token
    if (loaded && void_.contains(*loaded)) {
        // Still on disk because its deletion failed: delete it again and pair; the new
        // pairing's save replaces the file in any case.
        clearStore("vincular de nuevo");
        loaded = std::string();
    }
    if (loaded && !loaded->empty()) {
        token = *loaded;
    } else {
        set([](status& st) { st.Linked = false; });
        auto paired = pair(sess);
        if (!paired) {
            if (sess.cancelled()) return;
            logf("vinculación: %s", paired.error().message().c_str());
            set([&](status& st) {
                st.State = stateOffline;
                st.LastError = paired.error().message();
            });
            (void)opts_.sleep(sess, 15s);
            return;
        }
        token = *paired;
    }
    current_ = token;
    set([](status& st) { st.Linked = true; });
    error e = heartbeatLoop(sess, token);
    if (e.is(errUnauthorized)) {
        logLine("el backend desconoce este dispositivo: se vuelve a vincular");
        voidToken(token);
        set([](status& st) {
            st.Linked = false;
            st.LastBeat = {};
        });
    }
}

result<std::string> agent::pair(const ctx& c) {
    while (!c.cancelled()) {
        auto start = api_.pairStart(c);
        if (!start) return fail(start.error());
        const std::string code = start->Code;
        const std::string link = webBase_ + "/ac/vincular?code=" + queryEscape(code);
        set([&](status& st) {
            st.State = statePairing;
            st.PairCode = code;
            st.PairURL = link;
        });
        if (ui_) ui_->showPairCode(code, link);

        duration every = secondsCapped(std::max<std::int64_t>(start->PollSeconds, 2));
        monoPoint deadline = opts_.monoNow() + secondsCapped(std::max<std::int64_t>(start->ExpiresIn, 60));
        while (opts_.monoNow() < deadline) {
            if (!opts_.sleep(c, every)) return fail(c.err() ? c.err() : errCanceled);
            auto polled = api_.pairPoll(c, code, start->PollToken);
            if (polled) {
                if (auto e = store_.save(polled->token)) return fail(e);
                logf("PC vinculada (dispositivo %s)", polled->deviceID.c_str());
                set([](status& st) {
                    st.PairCode.clear();
                    st.PairURL.clear();
                });
                return polled->token;
            }
            const error& e = polled.error();
            if (e.is(errPending)) continue;
            if (e.is(errExpired)) break;
            if (c.cancelled()) return fail(errCanceled);
            logf("consulta de vinculación: %s", e.message().c_str());
        }
    }
    return fail(errCanceled);
}

error agent::heartbeatLoop(const ctx& sess, const std::string& token) {
    const std::string hw = plat_.hwid();
    duration backoff = 5s;
    std::string nonce;
    while (!sess.cancelled()) {
        gameProcess g = plat_.game();
        heartbeatReq req;
        req.Nonce = nonce;
        req.GameRunning = g.running;
        req.ClientVersion = version_;
        req.Hwid = hw;
        req.DMAProtection = plat_.dmaProtection();
        req.Proof = nonce.empty() ? std::string() : heartbeatProof(token, nonce, g.running, version_);

        auto resp = api_.heartbeat(sess, token, req);
        if (!resp) {
            const error& e = resp.error();
            if (e.is(errUnauthorized)) return e;
            if (e.is(errOutdated)) {
                logf("heartbeat: %s", e.message().c_str());
                set([&](status& st) {
                    st.State = stateOffline;
                    st.LastError = e.message();
                });
                if (!opts_.sleep(sess, 300s)) return errCanceled;
                nonce.clear();
                continue;
            }
            if (sess.cancelled()) return errCanceled;
            logf("heartbeat: %s", e.message().c_str());
            set([&](status& st) {
                st.State = stateOffline;
                st.LastError = e.message();
            });
            (void)opts_.sleep(sess, backoff);
            backoff = std::min<duration>(backoff * 2, 60s);
            nonce.clear();
            continue;
        }
        nonce = resp->Nonce;
        if (resp->Status == "ok") {
            timePoint beat = opts_.now();
            set([&](status& st) {
                st.State = stateActive;
                st.GameRunning = g.running;
                st.LastError.clear();
                st.LastBeat = beat;
            });
            for (const auto& name : resp->Checks) pending_.insert(name);
            maybeReport(sess, token, g.pid, g.running);
            duration wait = resp->NextIn > 0 ? secondsCapped(resp->NextIn) : duration(10s);
            if (!opts_.sleep(sess, wait)) return errCanceled;
        } else {
            if (!opts_.sleep(sess, 300ms)) return errCanceled;
        }
        backoff = 5s;
    }
    return errCanceled;
}

void agent::maybeReport(const ctx& c, const std::string& token, std::uint32_t pid, bool gameRunning) {
    if (pending_.empty()) return;
    if (lastSent_ && opts_.monoNow() - *lastSent_ < minGap) return;
    std::vector<std::string> names(pending_.begin(), pending_.end());
    report rep = plat_.runChecks(names, pid);
    rep.GameRunning = gameRunning;
    if (rep.empty()) {
        lastSent_ = opts_.monoNow();
        pending_.clear();
        return;
    }
    error e = api_.sendReport(c, token, rep);
    if (e.is(errTooSoon)) {
        lastSent_ = opts_.monoNow();
        return;
    }
    if (e) {
        logf("reporte: %s", e.message().c_str());
        return;
    }
    lastSent_ = opts_.monoNow();
    pending_.clear();
}

}  // namespace vt
