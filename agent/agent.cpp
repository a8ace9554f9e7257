/*
 * Keeps one device linked to the service: it takes a token from the store or by pairing, then
 * trades heartbeats and sends reports of the checks those heartbeats ask for. run() opens sessions
 * one after another, so a rejected token, a failed pairing or an unlink ends just the current
 * session. The sets of pending checks and void tokens belong to the task in run() and have no
 * lock; calls from other tasks go through mu_ or sessMu_. Cancel functions and ui calls are made
 * after the lock is released. The nonce in one heartbeat answer goes into the proof of the next
 * heartbeat.
 */
#include "agent/agent.hpp"

#include <iterator>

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

std::string statusWords(const status& s) {
    switch (s.State) {
        case stateActive: return tr(s.GameRunning ? textKey::trayStatusActiveGame : textKey::trayStatusActive);
        case stateOffline: return std::string(failureWordsOf(s.Kind).Title);
        case statePairing: return tr(textKey::trayStatusPairing, {{"code", s.PairCode}});
        case stateStarting: break;
    }
    // Reached for stateStarting and also for a value outside the enum, so the caller gets words in
    // either case.
    return tr(textKey::trayStatusStarting);
}

std::string_view pairReasonName(pairReason r) noexcept {
    switch (r) {
        case pairReason::rejected: return "rejected";
        case pairReason::unlinked: return "unlinked";
        case pairReason::none: break;
    }
    return "";
}

failureWords failureWordsOf(errorKind k, lang l) noexcept {
    // Title, label and hint of each kind, in errorKind's order.
    static constexpr textKey words[][3] = {
        {textKey::kindNoneTitle, textKey::kindNoneLabel, textKey::kindNoneHint},
        {textKey::kindNetworkTitle, textKey::kindNetworkLabel, textKey::kindNetworkHint},
        {textKey::kindUnreachableTitle, textKey::kindUnreachableLabel, textKey::kindUnreachableHint},
        {textKey::kindSecureTitle, textKey::kindSecureLabel, textKey::kindSecureHint},
        {textKey::kindServerTitle, textKey::kindServerLabel, textKey::kindServerHint},
        {textKey::kindOutdatedTitle, textKey::kindOutdatedLabel, textKey::kindOutdatedHint},
        {textKey::kindOtherTitle, textKey::kindOtherLabel, textKey::kindOtherHint},
    };
    auto i = static_cast<std::size_t>(k);
    // The table has seven rows, indices 0 to 6; a kind with value 7 would read past it, so it gets
    // the words of other.
    if (i >= std::size(words)) i = static_cast<std::size_t>(errorKind::other);
    return {text(l, words[i][0]), text(l, words[i][1]), text(l, words[i][2])};
}

failureWords failureWordsOf(errorKind k) noexcept { return failureWordsOf(k, currentLang()); }

std::string trimTrailingSlashes(const std::string& s) {
    // For "a/b//" the last other character is at index 2, so substr(0, 3) keeps "a/b". An empty
    // string or one made of slashes alone gives npos and thus an empty result.
    auto end = s.find_last_not_of('/');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::unique_ptr<agent> newAgent(const std::string& webBase, const std::string& version, platform& plat,
                                tokenStore& store, ui* u, reportStore* reports,
                                std::function<bool(const ctx&, duration)> sleep, std::function<bool()> selfUpdating,
                                exchangeThread exchanges) {
    agentOptions opts;
    opts.reports = reports;
    // An empty function must not replace the default wait: calling it would throw
    // std::bad_function_call at the first wait.
    if (sleep) opts.sleep = std::move(sleep);
    opts.selfUpdating = std::move(selfUpdating);
    return std::make_unique<agent>(
        webBase, version, plat, store, u,
        newWinHTTPTransport(std::string("VeltranoAC/") + version, exchangeTimeout, exchanges), std::move(opts));
}

// Both bases are trimmed before a path is appended, so an origin given with or without a final
// slash yields the same URLs here and in pair().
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
    // The returned copy is built before lk is released, so a caller sees a whole update made by
    // set(), not part of one.
    std::lock_guard lk(mu_);
    return st_;
}

// f runs with mu_ held and must not call set() or snapshot(), which would lock the same
// non-recursive mutex again. The ui gets a copy after the unlock, so its setStatus may call
// snapshot().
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
    // Storing the cancel function and taking the flag under one lock leaves no gap for unlink(): a
    // request before this point is returned in flag, and one after it cancels this session and is
    // seen by the next.
    std::lock_guard lk(sessMu_);
    sessCancel_ = cancel;
    bool flag = unlinkReq_;
    unlinkReq_ = false;
    return {sess, cancel, flag};
}

// Leaves a mark and cancels the session; the token itself is voided by run() on its own task.
// Before the first session there is nothing to cancel and the flag alone carries the request.
void agent::unlink() {
    std::function<void()> cancel;
    {
        std::lock_guard lk(sessMu_);
        unlinkReq_ = true;
        cancel = sessCancel_;
    }
    if (cancel) cancel();
}

void agent::retryNow() {
    std::function<void()> wake;
    {
        std::lock_guard lk(sessMu_);
        wake = std::move(wake_);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly. A
        // second click in the same wait then finds nothing to call.
        wake_ = nullptr;
    }
    if (wake) wake();
}

bool agent::failAndWait(const ctx& sess, const error& e, duration wait) {
    // The wake-up is in place before the offline status shows, so every click made after
    // the player could see it counts.
    auto [waitCtx, wake] = ctx::withCancel(sess);
    {
        std::lock_guard lk(sessMu_);
        wake_ = wake;
    }
    const timePoint next = opts_.now() + wait;
    set([&](status& st) {
        st.State = stateOffline;
        st.LastError = e.message();
        st.Kind = kindOf(e);
        st.NextTry = next;
        st.LastContact = lastContact_;
    });
    // waitCtx derives from sess, so false means either a wake-up or a cancelled session; the check
    // of sess below tells them apart.
    const bool slept = opts_.sleep(waitCtx, wait);
    {
        std::lock_guard lk(sessMu_);
        wake_ = nullptr;
    }
    wake();  // releases the derived token
    if (slept) return true;
    if (sess.cancelled()) return false;
    // Woken by the user: the attempt comes now, or once the gap to the last one is kept.
    duration gap = lastTry_ ? std::chrono::ceil<duration>(*lastTry_ + minRetryGap - opts_.monoNow()) : duration::zero();
    // With the last attempt 2 s ago the gap is 3 s; with it 8 s ago the result is -3 s and becomes
    // zero. Rounding up keeps a fraction of a tick from shortening the gap.
    if (gap < duration::zero()) gap = duration::zero();
    const timePoint at = opts_.now() + gap;
    set([&](status& st) { st.NextTry = at; });
    // This wait uses sess because waitCtx is already cancelled and would end it at once.
    return gap == duration::zero() || opts_.sleep(sess, gap);
}

void agent::run(const ctx& c) {
    loadLastReport();
    while (!c.cancelled()) {
        auto s = newSession(c);
        if (s.unlink) {
            logLine("PC desvinculada por el usuario");
            // Both the token of the last session and the stored one (they differ only when a
            // deletion failed before) are void from now on.
            if (!current_.empty()) void_.insert(current_);
            if (auto stored = store_.load(); stored && !stored->empty()) void_.insert(*stored);
            // The tokens go into void_ before the deletion, so that if it fails runSession() still
            // refuses the stored one.
            clearStore("desvincular");
            set([](status& st) {
                st.Linked = false;
                st.LastBeat = {};
                st.Reason = pairReason::unlinked;
            });
        }
        runSession(s.sess);
        // sessCancel_ keeps pointing at this finished session until newSession() replaces it. An
        // unlink() in between cancels nothing new, but its flag is picked up there.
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
    // Stays empty while pairing, so an unlink during that time voids just what the store holds.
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
            // A cancelled pairing is no failure: returning here avoids publishing an offline
            // status.
            if (sess.cancelled()) return;
            logf("vinculación: %s", logText(paired.error()).c_str());
            (void)failAndWait(sess, paired.error(), 15s);
            // run() then opens a new session, which reads the store again and pairs under a new
            // code if there is still no token.
            return;
        }
        token = *paired;
    }
    // Set before the first heartbeat, so that an unlink during the loop voids this token even if
    // the store can no longer be read.
    current_ = token;
    set([](status& st) { st.Linked = true; });
    error e = heartbeatLoop(sess, token);
    // The loop's other result is errCanceled, which leaves the token stored for a later session.
    if (e.is(errUnauthorized)) {
        logLine("el backend desconoce este dispositivo: se vuelve a vincular");
        voidToken(token);
        set([](status& st) {
            st.Linked = false;
            st.LastBeat = {};
            st.Reason = pairReason::rejected;
        });
    }
}

// Each turn of the outer loop uses one code; when it expires, by the local deadline or by the
// service's answer, the next turn asks for another. A failed start is returned to the caller,
// while a failed poll is logged and polling goes on until the deadline.
result<std::string> agent::pair(const ctx& c) {
    while (!c.cancelled()) {
        attempt();
        auto start = api_.pairStart(c);
        if (!start) return fail(start.error());
        contact();
        const std::string code = start->Code;
        const std::string link = webBase_ + "/ac/vincular?code=" + queryEscape(code);
        set([&](status& st) {
            st.State = statePairing;
            st.PairCode = code;
            st.PairURL = link;
        });
        if (ui_) ui_->showPairCode(code, link);

        // The lower bounds keep a zero or negative answer from causing a tight loop: PollSeconds 0
        // polls 2 s apart, and ExpiresIn 10 still gives the code 60 s.
        duration every = secondsCapped(std::max<std::int64_t>(start->PollSeconds, 2));
        monoPoint deadline = opts_.monoNow() + secondsCapped(std::max<std::int64_t>(start->ExpiresIn, 60));
        while (opts_.monoNow() < deadline) {
            // errCanceled stands in when the wait stopped but c holds no error, so the failure
            // always carries one.
            if (!opts_.sleep(c, every)) return fail(c.err() ? c.err() : errCanceled);
            attempt();
            auto polled = api_.pairPoll(c, code, start->PollToken);
            // A pending answer is an error to the caller but a normal reply from the service, so
            // it counts as contact.
            if (polled || polled.error().is(errPending)) contact();
            if (polled) {
                // The token is saved before it is used; if that fails the whole pairing fails, and
                // runSession() shows the error and waits.
                if (auto e = store_.save(polled->token)) return fail(e);
                logf("PC vinculada (dispositivo %s)", polled->deviceID.c_str());
                set([](status& st) {
                    // State stays statePairing, now without a code, until the first heartbeat is
                    // accepted or fails.
                    st.PairCode.clear();
                    st.PairURL.clear();
                    st.Reason = pairReason::none;
                });
                return polled->token;
            }
            const error& e = polled.error();
            if (e.is(errPending)) continue;
            if (e.is(errExpired)) break;
            if (c.cancelled()) return fail(errCanceled);
            logf("consulta de vinculación: %s", logText(e).c_str());
        }
    }
    return fail(errCanceled);
}

error agent::heartbeatLoop(const ctx& sess, const std::string& token) {
    const std::string hw = plat_.hwid();
    duration backoff = 5s;
    std::string nonce;
    while (!sess.cancelled()) {
        // Read once per turn, so that the request, its proof, the status and the report agree on
        // whether the game runs.
        gameProcess g = plat_.game();
        heartbeatReq req;
        req.Nonce = nonce;
        req.GameRunning = g.running;
        req.ClientVersion = version_;
        req.Hwid = hw;
        req.DMAProtection = plat_.dmaProtection();
        // The proof covers the same nonce, game flag and version that the request carries; a
        // change to one must be made in both. The first heartbeat has no nonce and therefore no
        // proof.
        req.Proof = nonce.empty() ? std::string() : heartbeatProof(token, nonce, g.running, version_);

        attempt();
        auto resp = api_.heartbeat(sess, token, req);
        if (!resp) {
            const error& e = resp.error();
            if (e.is(errUnauthorized)) return e;
            if (e.is(errOutdated)) {
                logf("heartbeat: %s", logText(e).c_str());
                // A refused version waits a fixed 300 s and leaves backoff as it was.
                if (!failAndWait(sess, e, 300s)) return errCanceled;
                nonce.clear();
                continue;
            }
            if (sess.cancelled()) return errCanceled;
            logf("heartbeat: %s", e.message().c_str());
            (void)failAndWait(sess, e, backoff);
            // Failures in a row wait 5, 10, 20, 40 and then 60 s. The doubling also happens when
            // the user cut the wait short.
            backoff = std::min<duration>(backoff * 2, 60s);
            // The nonce is not reused after a failure: the next heartbeat starts over without a
            // proof.
            nonce.clear();
            continue;
        }
        nonce = resp->Nonce;
        contact();
        if (resp->Status == "ok") {
            timePoint beat = opts_.now();
            set([&](status& st) {
                st.State = stateActive;
                st.GameRunning = g.running;
                st.LastError.clear();
                st.LastBeat = beat;
                st.Kind = errorKind::none;
                st.NextTry = {};
                st.LastContact = beat;
            });
            // Sets merge names repeated over several heartbeats, so a check runs once per report.
            // Past 65536 distinct unknown hashes, further unknown names are dropped.
            for (const auto& name : resp->Checks) {
                if (knownCheck(name))
                    pending_.insert(name);
                else if (unknownPending_.size() < maxUnknownChecks)
                    unknownPending_.insert(std::hash<std::string>{}(name));
            }
            maybeReport(sess, token, g.pid, g.running);
            // A NextIn of zero or less means 10 s.
            duration wait = resp->NextIn > 0 ? secondsCapped(resp->NextIn) : duration(10s);
            if (!opts_.sleep(sess, wait)) return errCanceled;
        } else {
            // An answer other than "ok" still brought a nonce, which is sent back with its proof
            // after this short pause.
            if (!opts_.sleep(sess, 300ms)) return errCanceled;
        }
        backoff = 5s;
    }
    return errCanceled;
}

// Changes the log line alone; failAndWait() publishes the error's own message.
std::string agent::logText(const error& e) const {
    if (e.is(errOutdated) && opts_.selfUpdating && opts_.selfUpdating())
        return "el servicio ya no acepta esta versión (HTTP 426): Veltrano AC se actualiza ahora";
    return e.message();
}

void agent::maybeReport(const ctx& c, const std::string& token, std::uint32_t pid, bool gameRunning) {
    if (pending_.empty() && unknownPending_.empty()) return;
    // After a report at 0 s, heartbeats at 10 and 20 s return here and the one at 30 s goes on.
    // The names stay pending meanwhile.
    if (lastSent_ && opts_.monoNow() - *lastSent_ < minGap) return;
    std::vector<std::string> names(pending_.begin(), pending_.end());
    report rep = plat_.runChecks(names, pid);
    rep.GameRunning = gameRunning;
    if (rep.empty()) {
        // An empty report is not sent but settles the request: the names are cleared and the gap
        // starts as if it had gone out.
        lastSent_ = opts_.monoNow();
        pending_.clear();
        unknownPending_.clear();
        return;
    }
    // The body is encoded once: the copy kept is the very text that went out.
    std::string body = toJSON(rep);
    const timePoint sentAt = opts_.now();
    error e = api_.sendReport(c, token, body);
    if (e.is(errTooSoon)) {
        // Restarts the gap but keeps the names, so the checks run afresh for the next try.
        lastSent_ = opts_.monoNow();
        return;
    }
    if (e) {
        logf("reporte: %s", logText(e).c_str());
        // lastSent_ and the names are untouched, so the next accepted heartbeat tries again
        // without a new gap.
        return;
    }
    lastSent_ = opts_.monoNow();
    pending_.clear();
    const auto others = static_cast<std::int64_t>(unknownPending_.size());
    unknownPending_.clear();
    keepReport({.At = sentAt, .Checks = std::move(names), .Body = std::move(body), .OtherChecks = others});
}

void agent::keepReport(sentReport sent) {
    bool kept = false;
    if (opts_.reports) {
        if (error e = opts_.reports->save(sent))
            logf("copia del informe: %s", e.message().c_str());
        else
            kept = true;
    }
    // A failed save still publishes the summary, with CopyKept false.
    reportSummary sum = summarizeReport(sent, kept);
    set([&](status& st) { st.LastReport = std::move(sum); });
}

void agent::loadLastReport() {
    if (!opts_.reports) return;
    auto last = opts_.reports->load();
    if (!last) {
        logf("copia del informe: %s", last.error().message().c_str());
        return;
    }
    // The outer result tells a failed read, the inner optional that no copy exists yet; the latter
    // is normal and not logged.
    if (!*last) return;
    reportSummary sum = summarizeReport(**last, true);
    set([&](status& st) { st.LastReport = std::move(sum); });
}

}  // namespace vt
