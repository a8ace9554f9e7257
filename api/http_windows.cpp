// HTTP transport over WinHTTP.
//
// Each exchange runs on a worker thread while the caller waits for it, for the deadline or for
// a cancellation, whichever comes first; so a cancellation ends the call at once. Only the
// worker ever touches the request's handles (closing them from another thread could let a
// later exchange reuse the handle value while the worker still uses it); instead every
// blocking step of the worker is bounded by the time left until the deadline and the worker
// stops between steps once the caller has left, so an abandoned exchange ends by itself
// within the same bound. An exchange whose body is not complete by the deadline is the
// time-out error, whoever notices it first.
//
// The workers are long-lived: one thread serves exchange after exchange; a second one starts
// only while the first is still ending an abandoned exchange, and extra threads end after a
// while without work.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "api/api.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

namespace vt {

namespace {

using clock = std::chrono::steady_clock;

std::string describeWinHTTP(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT: return "no se pudo conectar con el servidor (conexión rechazada o sin ruta)";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "se cortó la conexión con el servidor";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "no se encontró el servidor (el nombre no se pudo resolver)";
        case ERROR_WINHTTP_TIMEOUT: return "el servidor no respondió a tiempo";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "la operación se canceló";
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "la dirección del servidor no es válida";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "el servidor dio una respuesta inválida";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "falló una redirección del servidor";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "el certificado del servidor no es válido";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "no se pudo establecer la conexión segura";
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return "el servidor pide un certificado de cliente";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "no hay memoria suficiente";
        default: return "falló la comunicación con el servidor";
    }
}

error transportError(const std::string& url, DWORD code) { return winHTTPError(url, code); }

error timeoutError(const std::string& url, duration timeout) {
    return withKind(errorKind::unreachable,
                    strf("POST %s: el servidor no respondió a tiempo (%lld s)", url.c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
}

}  // namespace

error winHTTPError(const std::string& url, unsigned long code) {
    return withKind(winHTTPErrorKind(code),
                    strf("POST %s: %s (error %lu)", url.c_str(), describeWinHTTP(code).c_str(), code));
}

namespace {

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

struct handle {
    HINTERNET h = nullptr;
    handle() = default;
    explicit handle(HINTERNET v) : h(v) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() {
        if (h) WinHttpCloseHandle(h);
    }
    explicit operator bool() const { return h != nullptr; }
};

// The session handle, shared by the transport and every worker still running.
struct sessionHolder {
    handle session;
};

struct exchangeState {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    result<httpResponse> res = fail("sin respuesta");

    bool stillWanted() {
        std::lock_guard lk(mu);
        return !abandoned;
    }
};

DWORD msLeft(clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 1, 0x7fffffff));
}

// WSAETIMEDOUT: Wine's WinHTTP reports an expired receive time-out with the socket's code.
constexpr DWORD socketTimeout = 10060;

struct request {
    std::shared_ptr<sessionHolder> sess;
    std::string url;
    std::vector<httpHeader> headers;
    std::string body;
    std::size_t maxBody = 0;
    duration timeout{};
    clock::time_point deadline;

    // A failed step: past the deadline (or a WinHTTP time-out, which the bounds derive from
    // it) every failure is the one time-out error.
    [[nodiscard]] error failed(DWORD code) const {
        if (timedOut(code)) return timeoutError(url, timeout);
        return transportError(url, code);
    }
    [[nodiscard]] bool timedOut(DWORD code) const {
        return code == ERROR_WINHTTP_TIMEOUT || code == socketTimeout || clock::now() >= deadline;
    }
};

result<httpResponse> perform(const request& rq, exchangeState& st) {
    std::wstring wurl = widen(rq.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof(uc);
    uc.dwSchemeLength = static_cast<DWORD>(-1);
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return fail(transportError(rq.url, GetLastError()));
    std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
    path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    bool secure = uc.nScheme == INTERNET_SCHEME_HTTPS;

    handle conn(WinHttpConnect(rq.sess->session.h, host.c_str(), uc.nPort, 0));
    if (!conn) return fail(rq.failed(GetLastError()));
    handle req(WinHttpOpenRequest(conn.h, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return fail(rq.failed(GetLastError()));

    auto bound = [&] {
        int left = static_cast<int>(msLeft(rq.deadline));
        WinHttpSetTimeouts(req.h, left, left, left, left);
    };
    std::wstring hdrs;
    bool credentials = false;
    for (const auto& h : rq.headers) {
        if ((h.name + h.value).find_first_of("\r\n") != std::string::npos)
            return fail(error::make(strf("POST %s: encabezado %s no válido", rq.url.c_str(), h.name.c_str())));
        hdrs += widen(h.name + ": " + h.value + "\r\n");
        if (asciiLower(h.name) == "authorization") credentials = true;
    }
    // WinHTTP would repeat our headers to wherever a redirect points, the device token
    // included; an exchange that carries credentials therefore never follows one (the 3xx
    // answer reaches the caller as it is).
    if (credentials) {
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature)))
            return fail(rq.failed(GetLastError()));
    }
    if (!WinHttpAddRequestHeaders(req.h, hdrs.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return fail(rq.failed(GetLastError()));

    bound();
    auto* data = rq.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(rq.body.data());
    auto len = static_cast<DWORD>(rq.body.size());
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len, 0))
        return fail(rq.failed(GetLastError()));
    if (!st.stillWanted()) return fail(errCanceled);
    bound();
    if (!WinHttpReceiveResponse(req.h, nullptr)) return fail(rq.failed(GetLastError()));

    DWORD code = 0, size = sizeof(code);
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &code, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(rq.failed(GetLastError()));

    httpResponse resp;
    resp.status = static_cast<int>(code);
    // The body is read through the limit (what lies beyond it is left unread). It must end
    // within the bound: a read that times out fails the exchange, however much of the body has
    // come. A read that fails otherwise (the peer closed or reset the connection before the
    // body's end) leaves the answer with the status and what was read: the status alone
    // decides a 401 or a 426.
    char buf[8192];
    while (resp.body.size() < rq.maxBody) {
        if (!st.stillWanted()) return fail(errCanceled);
        DWORD want = static_cast<DWORD>(std::min(sizeof(buf), rq.maxBody - resp.body.size()));
        DWORD got = 0;
        DWORD left = msLeft(rq.deadline);
        WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof(left));
        if (!WinHttpReadData(req.h, buf, want, &got)) {
            const DWORD e = GetLastError();
            if (rq.timedOut(e)) return fail(rq.failed(e));
            resp.cut = true;
            break;
        }
        if (got == 0) break;
        resp.body.append(buf, got);
    }
    // Wine's WinHTTP ends a body that the peer closed before its announced length as if it
    // were whole; the length tells.
    DWORD length = 0;
    size = sizeof(length);
    if (!resp.cut && resp.body.size() < rq.maxBody &&
        WinHttpQueryHeaders(req.h, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
        resp.body.size() < length)
        resp.cut = true;
    if (clock::now() >= rq.deadline) return fail(timeoutError(rq.url, rq.timeout));
    return resp;
}

class winHTTPTransport : public httpTransport {
public:
    winHTTPTransport(const std::string& userAgent, duration timeout) : timeout_(timeout) {
        sess_ = std::make_shared<sessionHolder>();
        std::wstring ua = widen(userAgent);
        // The system's proxy settings; the automatic form needs Windows 8.1 or later.
        sess_->session.h = WinHttpOpen(ua.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0);
        if (!sess_->session.h)
            sess_->session.h = WinHttpOpen(ua.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0);
        if (!sess_->session.h) openError_ = GetLastError();
    }
    ~winHTTPTransport() override { workers_->close(); }

    result<httpResponse> post(const ctx& c, const std::string& url, const std::vector<httpHeader>& headers,
                              const std::string& body, std::size_t maxBody) override {
        if (c.cancelled()) return fail(errCanceled);
        if (!sess_->session.h) return fail(transportError(url, openError_));
        auto st = std::make_shared<exchangeState>();
        auto rq =
            std::make_shared<request>(request{sess_, url, headers, body, maxBody, timeout_, clock::now() + timeout_});
        bool started = workers_->submit([st, rq] {
            result<httpResponse> r = fail("sin respuesta");
            try {
                r = perform(*rq, *st);
            } catch (...) {
                r = fail("falló la comunicación con el servidor");
            }
            {
                std::lock_guard lk(st->mu);
                st->res = std::move(r);
                st->done = true;
            }
            st->cv.notify_all();
        });
        if (!started) return fail(transportError(url, ERROR_NOT_ENOUGH_MEMORY));

        auto wake = c.onCancel([st] {
            { std::lock_guard lk(st->mu); }
            st->cv.notify_all();
        });
        std::unique_lock lk(st->mu);
        st->cv.wait_until(lk, rq->deadline, [&] { return st->done || c.cancelled(); });
        if (st->done) return std::move(st->res);
        st->abandoned = true;
        if (c.cancelled()) return fail(errCanceled);
        return fail(timeoutError(url, timeout_));
    }

private:
    std::shared_ptr<workerPool> workers_ = std::make_shared<workerPool>();
    std::shared_ptr<sessionHolder> sess_;
    duration timeout_;
    DWORD openError_ = 0;
};

}  // namespace

std::shared_ptr<httpTransport> newWinHTTPTransport(const std::string& userAgent, duration timeout) {
    return std::make_shared<winHTTPTransport>(userAgent, timeout);
}

}  // namespace vt
