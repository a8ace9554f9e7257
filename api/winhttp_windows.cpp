// Only the worker ever touches a request's handles (closing them from another thread could let
// a later exchange reuse the handle value while the worker still uses it); instead every
// blocking step of the worker is bounded by the time left until the deadline and the worker
// stops between steps once the caller has left, so an abandoned exchange ends by itself within
// the same bound.
#include "api/winhttp_windows.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/handle_windows.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

namespace vt {

namespace {

using clock = std::chrono::steady_clock;

// Threads that run jobs one after another. `submit` never waits: a job goes to an idle
// thread, or to a new one when none is idle. All but one thread end after `linger` idle;
// after `close` every thread ends once the jobs given are done.
class workerPool : public std::enable_shared_from_this<workerPool> {
public:
    // False (and the job dropped) when no thread could be started for it.
    [[nodiscard]] bool submit(std::function<void()> job) {
        bool spawn = false;
        {
            std::lock_guard lk(mu_);
            ++coming_;
            if (static_cast<size_t>(idle_) < jobs_.size() + coming_) {
                ++threads_;
                spawn = true;
            }
        }
        if (spawn) {
            try {
                startDetached([self = shared_from_this()] { self->loop(); });
            } catch (...) {
                std::lock_guard lk(mu_);
                --threads_;
                --coming_;
                return false;
            }
        }
        {
            std::lock_guard lk(mu_);
            --coming_;
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
        return true;
    }

    void close() {
        {
            std::lock_guard lk(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    static constexpr auto linger = std::chrono::seconds(30);

    void loop() {
        std::unique_lock lk(mu_);
        for (;;) {
            while (jobs_.empty()) {
                if (closed_) {
                    --threads_;
                    return;
                }
                ++idle_;
                bool woke =
                    threads_ == 1 ? (cv_.wait(lk), true) : cv_.wait_for(lk, linger) == std::cv_status::no_timeout;
                --idle_;
                if (!woke && jobs_.empty() && threads_ > 1) {
                    --threads_;
                    return;
                }
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lk.unlock();
            job();
            job = nullptr;  // the job's captures go before the lock is taken again
            lk.lock();
        }
    }

    std::mutex mu_;  // guards the five below
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    size_t coming_ = 0;  // jobs being submitted (counted before their thread starts)
    int idle_ = 0;
    int threads_ = 0;
    bool closed_ = false;
};

using uniqueInternet = uniqueOwner<HINTERNET, WinHttpCloseHandle>;

// What the caller and the worker of one exchange share. `rcv` is valid while `abandoned` is
// false; the worker calls it only under `mu`, so the caller never leaves during a call.
struct exchangeState {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    bool cancelled = false;
    winHTTPOutcome out;
    const winHTTPReceiver* rcv = nullptr;
};

DWORD msLeft(clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 1, 0x7fffffff));
}

winHTTPOutcome ended(winHTTPOutcome::end how) {
    winHTTPOutcome o;
    o.how = how;
    return o;
}

struct job {
    winHTTPRequest rq;
    clock::time_point deadline;

    [[nodiscard]] winHTTPOutcome failed(DWORD code) const {
        winHTTPOutcome o = ended(winHTTPOutcome::end::failed);
        o.code = code;
        o.pastDeadline = clock::now() >= deadline;
        return o;
    }
    [[nodiscard]] bool timedOut(DWORD code) const {
        return code == ERROR_WINHTTP_TIMEOUT || code == socketTimeoutCode || clock::now() >= deadline;
    }
    // Every blocking step is bounded by the time left, and by the request's step limit.
    [[nodiscard]] DWORD stepMs() const {
        DWORD left = msLeft(deadline);
        auto step = std::chrono::duration_cast<std::chrono::milliseconds>(rq.stepLimit).count();
        if (rq.stepLimit != duration::max() && step < static_cast<long long>(left))
            left = static_cast<DWORD>(std::max<long long>(step, 1));
        return left;
    }
};

// Hands `f` its part of the answer unless the caller has left; false when it has.
template <class F>
bool deliver(exchangeState& st, error& stop, F&& f) {
    std::lock_guard lk(st.mu);
    if (st.abandoned) return false;
    stop = f(*st.rcv);
    return true;
}

winHTTPOutcome perform(HINTERNET session, const job& j, exchangeState& st) {
    const winHTTPRequest& rq = j.rq;
    auto gone = [&] {
        std::lock_guard lk(st.mu);
        return st.abandoned;
    };
    std::wstring wurl = widen(rq.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof(uc);
    uc.dwSchemeLength = static_cast<DWORD>(-1);
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) {
        winHTTPOutcome o = ended(winHTTPOutcome::end::failed);
        o.code = GetLastError();
        return o;
    }
    std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
    if (uc.lpszExtraInfo) path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const bool secure = uc.nScheme == INTERNET_SCHEME_HTTPS;

    uniqueInternet conn(WinHttpConnect(session, host.c_str(), uc.nPort, 0));
    if (!conn) return j.failed(GetLastError());
    uniqueInternet req(WinHttpOpenRequest(conn.get(), rq.method, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return j.failed(GetLastError());
    auto bound = [&] {
        int ms = static_cast<int>(j.stepMs());
        WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
    };
    if (!rq.redirects) {
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature)))
            return j.failed(GetLastError());
    }
    if (!rq.headers.empty()) {
        std::wstring hdrs;
        for (const auto& h : rq.headers) hdrs += widen(h.name + ": " + h.value + "\r\n");
        if (!WinHttpAddRequestHeaders(req.get(), hdrs.c_str(), static_cast<DWORD>(-1),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return j.failed(GetLastError());
    }

    bound();
    auto* data = rq.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(rq.body.data());
    auto len = static_cast<DWORD>(rq.body.size());
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len, 0))
        return j.failed(GetLastError());
    if (gone()) return ended(winHTTPOutcome::end::cancelled);
    bound();
    if (!WinHttpReceiveResponse(req.get(), nullptr)) return j.failed(GetLastError());

    DWORD code = 0, size = sizeof(code);
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return j.failed(GetLastError());
    winHTTPOutcome out = ended(winHTTPOutcome::end::answered);
    out.status = static_cast<int>(code);
    auto stopped = [&](error e) {
        winHTTPOutcome o = ended(winHTTPOutcome::end::stopped);
        o.status = out.status;
        o.stop = std::move(e);
        return o;
    };
    error stop;
    if (!deliver(st, stop, [&](const winHTTPReceiver& r) { return r.status ? r.status(out.status) : error{}; }))
        return ended(winHTTPOutcome::end::cancelled);
    if (stop) return stopped(stop);

    // The body is read through the limit (what lies beyond it is left unread). It must end
    // within the bound: a read that times out fails the exchange, however much of the body has
    // come. A read that fails otherwise (the peer closed or reset the connection before the
    // body's end) leaves the answer with the status and what was read.
    char buf[8192];
    std::size_t got = 0;
    while (got < rq.maxBody) {
        if (gone()) return ended(winHTTPOutcome::end::cancelled);
        if (clock::now() >= j.deadline) return j.failed(ERROR_WINHTTP_TIMEOUT);
        DWORD want = static_cast<DWORD>(std::min(sizeof(buf), rq.maxBody - got));
        DWORD n = 0;
        DWORD ms = j.stepMs();
        WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
        if (!WinHttpReadData(req.get(), buf, want, &n)) {
            const DWORD e = GetLastError();
            if (j.timedOut(e)) return j.failed(e);
            out.cut = true;
            out.code = e;
            break;
        }
        if (n == 0) break;
        got += n;
        if (!deliver(st, stop,
                     [&](const winHTTPReceiver& r) { return r.body ? r.body(std::string_view(buf, n)) : error{}; }))
            return ended(winHTTPOutcome::end::cancelled);
        if (stop) return stopped(stop);
    }
    // Wine's WinHTTP ends a body that the peer closed before its announced length as if it
    // were whole; the length tells.
    DWORD length = 0;
    size = sizeof(length);
    if (!out.cut && got < rq.maxBody &&
        WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
        got < length)
        out.cut = true;
    if (clock::now() >= j.deadline) return j.failed(ERROR_WINHTTP_TIMEOUT);
    return out;
}

}  // namespace

// The session handle, shared by the client and every worker still running.
struct winHTTPClient::shared {
    uniqueInternet session;
    DWORD openError = 0;
    std::shared_ptr<workerPool> workers = std::make_shared<workerPool>();
};

winHTTPClient::winHTTPClient(const std::string& userAgent) : s_(std::make_shared<shared>()) {
    std::wstring ua = widen(userAgent);
    // The system's proxy settings; the automatic form needs Windows 8.1 or later.
    s_->session.reset(WinHttpOpen(ua.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!s_->session)
        s_->session.reset(WinHttpOpen(ua.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (!s_->session) s_->openError = GetLastError();
}

winHTTPClient::~winHTTPClient() { s_->workers->close(); }

unsigned long winHTTPClient::openError() const noexcept { return s_->openError; }

winHTTPOutcome winHTTPClient::exchange(const ctx& c, const winHTTPRequest& rq, const winHTTPReceiver& rcv) {
    if (c.cancelled()) return ended(winHTTPOutcome::end::cancelled);
    if (!s_->session) {
        winHTTPOutcome o = ended(winHTTPOutcome::end::failed);
        o.code = s_->openError;
        return o;
    }
    auto st = std::make_shared<exchangeState>();
    st->rcv = &rcv;
    auto j = std::make_shared<job>(job{rq, clock::now() + rq.deadline});
    bool started = s_->workers->submit([st, j, s = s_] {
        winHTTPOutcome r;
        try {
            r = perform(s->session.get(), *j, *st);
        } catch (...) {
            r = ended(winHTTPOutcome::end::unexpected);
        }
        {
            std::lock_guard lk(st->mu);
            st->out = std::move(r);
            st->done = true;
        }
        st->cv.notify_all();
    });
    if (!started) return ended(winHTTPOutcome::end::notStarted);

    auto wake = c.onCancel([st] {
        {
            std::lock_guard lk(st->mu);
            st->cancelled = true;
        }
        st->cv.notify_all();
    });
    std::unique_lock lk(st->mu);
    st->cv.wait_until(lk, j->deadline, [&] { return st->done || st->cancelled || c.cancelled(); });
    if (st->done) return std::move(st->out);
    st->abandoned = true;
    const bool cancelled = st->cancelled || c.cancelled();
    return ended(cancelled ? winHTTPOutcome::end::cancelled : winHTTPOutcome::end::timedOut);
}

}  // namespace vt
