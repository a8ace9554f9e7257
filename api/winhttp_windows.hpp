#pragma once
// One HTTP exchange over WinHTTP, shared by the service's POSTs and the updater's GETs: a
// method, a deadline for the whole exchange and a receiver for the status and the body. The
// callers turn the outcome into their own error texts.
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "base/ctx.hpp"
#include "base/error.hpp"

namespace vt {

// WSAETIMEDOUT: Wine's WinHTTP reports an expired receive time-out with the socket's code.
inline constexpr unsigned long socketTimeoutCode = 10060;
// ERROR_WINHTTP_TIMEOUT.
inline constexpr unsigned long winHTTPTimeoutCode = 12002;

struct winHTTPRequest {
    const wchar_t* method = L"GET";
    std::string url;                       // http or https
    std::vector<httpHeader> headers;       // names and values free of line breaks (the caller checks)
    std::string body;                      // sent as it is; empty: no body
    duration deadline{};                   // bound of the whole exchange, body included
    duration stepLimit = duration::max();  // most for one blocking step (connect, send, one read)
    bool redirects = true;                 // false: a 3xx answer reaches the receiver as it is
    std::size_t maxBody = std::numeric_limits<std::size_t>::max();  // the rest stays unread
};

// What the exchange hands its caller: on the exchange's own task, but never after `exchange`
// has returned, so the receiver may refer to the caller's locals.
struct winHTTPReceiver {
    std::function<error(int status)> status;            // once; an error ends the exchange with it
    std::function<error(std::string_view piece)> body;  // the body, piece by piece; likewise
};

struct winHTTPOutcome {
    enum class end {
        answered,    // the status came and the body was read (up to the limit)
        failed,      // a WinHTTP step failed: `code`, `pastDeadline`
        timedOut,    // the deadline passed while the caller waited
        cancelled,   // the caller's token was cancelled
        stopped,     // the receiver ended it: `stop`
        unexpected,  // the exchange's task threw
        notStarted,  // no task could be started for it
    };
    end how = end::unexpected;
    int status = 0;
    // answered: the connection ended before the body did (a failed read, `code`, or a body
    // shorter than its announced length, code 0); the body received is what came.
    bool cut = false;
    unsigned long code = 0;
    bool pastDeadline = false;  // failed: the deadline had passed when the step failed
    error stop;
};

// One WinHTTP session (system proxy settings, standard certificate checks, connections
// reused). With exchangeThread::worker each exchange runs on a worker thread while the caller
// waits for it, for the deadline or for a cancellation, whichever comes first; so a
// cancellation ends the call at once. Workers are long-lived: one serves exchange after
// exchange, a second starts only while the first still ends an abandoned exchange; extra
// workers end after a while without work and all of them once the client is gone and their
// exchange has ended. With exchangeThread::caller the exchange runs on the calling thread and
// no worker is ever started: a cancellation is seen between the exchange's steps, each of
// which is bounded by the time left. Any thread may call.
class winHTTPClient {
public:
    explicit winHTTPClient(const std::string& userAgent, exchangeThread where = exchangeThread::worker);
    ~winHTTPClient();
    winHTTPClient(const winHTTPClient&) = delete;
    winHTTPClient& operator=(const winHTTPClient&) = delete;

    // The system code of a failed WinHttpOpen (then every exchange fails with it), else 0.
    [[nodiscard]] unsigned long openError() const noexcept;
    [[nodiscard]] winHTTPOutcome exchange(const ctx& c, const winHTTPRequest& rq, const winHTTPReceiver& rcv);

private:
    struct shared;
    std::shared_ptr<shared> s_;
    exchangeThread where_;
};

}  // namespace vt
