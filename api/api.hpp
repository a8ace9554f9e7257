#pragma once
// The client of the vendor's service: four JSON POST exchanges under the API base, the fixed
// error values the agent reacts to, and the heartbeat proof.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/report.hpp"
#include "base/ctx.hpp"
#include "base/error.hpp"

namespace vt {

// Fixed error values, recognised by identity (also through wrapping).
extern const error errUnauthorized;  // any exchange answered 401
extern const error errOutdated;      // any exchange answered 426
extern const error errPending;       // pairing poll: 202, or success without token
extern const error errExpired;       // pairing poll: 403, 404 or 410
extern const error errTooSoon;       // report: 429

// The page's name of a kind: "", "network", "unreachable", "secure", "server", "outdated",
// "other".
[[nodiscard]] std::string_view errorKindName(errorKind k) noexcept;
// The kind of `e` (error::kind): none for no error and for errCanceled, outdated for
// errOutdated, other when no kind was set.
[[nodiscard]] errorKind kindOf(const error& e) noexcept;
// An error with exactly `message`, of kind `k`.
[[nodiscard]] error withKind(errorKind k, std::string message);
// The kind of a WinHTTP failure code (ERROR_WINHTTP_*, or a system error code).
[[nodiscard]] errorKind winHTTPErrorKind(unsigned long code) noexcept;
// The kind of an answer with HTTP status `status` of 300 or more.
[[nodiscard]] errorKind httpStatusKind(int status) noexcept;
// The transport's error for a failed WinHTTP call on `url`: Spanish text with the code, marked
// with its kind.
[[nodiscard]] error winHTTPError(const std::string& url, unsigned long code);

// Most bytes of an answer's body that are read.
inline constexpr std::size_t maxBodyBytes = 65536;
// Bound of one whole exchange, body included.
inline constexpr duration exchangeTimeout = std::chrono::seconds(15);

struct httpHeader {
    std::string name;
    std::string value;
};

struct httpResponse {
    int status = 0;
    std::string body;  // at most the limit given to `post`
    bool cut = false;  // the connection ended before the body did: `body` is what came
};

// One HTTP POST per call. Implementations bound the whole exchange by their timeout, abort it
// at once when `c` is cancelled (returning errCanceled), read at most `maxBody` bytes of the
// body, and describe transport failures in Spanish. Once the status has come, a body cut short
// by the peer is an answer (`cut`), not a failure.
class httpTransport {
public:
    virtual ~httpTransport() = default;
    [[nodiscard]] virtual result<httpResponse> post(const ctx& c, const std::string& url,
                                                    const std::vector<httpHeader>& headers, const std::string& body,
                                                    std::size_t maxBody) = 0;
};

// Where a transport's exchanges run. `worker`: on a worker thread while the caller waits, so a
// cancellation from another task ends the call at once. `caller`: on the calling thread, which
// keeps no thread for them; a cancellation is seen only between the exchange's steps (each
// bounded by the time left), so it suits a caller whose token no other task cancels.
enum class exchangeThread { worker, caller };

// The system's HTTP client (WinHTTP): one session for every exchange, system proxy settings,
// standard certificate checks, `timeout` for each whole exchange.
[[nodiscard]] std::shared_ptr<httpTransport> newWinHTTPTransport(const std::string& userAgent, duration timeout,
                                                                 exchangeThread where = exchangeThread::worker);

struct heartbeatReq {
    std::string Nonce;                  // "nonce"
    std::string Proof;                  // "proof": always present
    bool GameRunning = false;           // "game_running"
    std::string ClientVersion;          // "client_version"
    std::string Hwid;                   // "hwid"
    std::optional<bool> DMAProtection;  // "dma_protection": left out when absent
};

struct heartbeatResp {
    std::string Status;               // "status"
    std::string Nonce;                // "nonce"
    std::int64_t NextIn = 0;          // "next_in"
    std::vector<std::string> Checks;  // "checks"
    std::string Message;              // "message"
};

struct pairStartResp {
    std::string Code;              // "code"
    std::string PollToken;         // "poll_token"
    std::int64_t PollSeconds = 0;  // "poll_seconds"
    std::int64_t ExpiresIn = 0;    // "expires_in"
};

struct pairPollResp {
    std::string Token;     // "token"
    std::string DeviceID;  // "device_id"
};

struct errorBody {
    std::string Code;   // "code"
    std::string Error;  // "error"
};

[[nodiscard]] std::string toJSON(const heartbeatReq& r);
[[nodiscard]] std::string pairPollBody(const std::string& code, const std::string& pollToken);
// Strict decoders: wrong member types, fractional or out-of-range integers are errors;
// unknown members are ignored; missing or null members leave the field as it is.
[[nodiscard]] error decode(std::string_view body, heartbeatResp& out);
[[nodiscard]] error decode(std::string_view body, pairStartResp& out);
[[nodiscard]] error decode(std::string_view body, pairPollResp& out);
[[nodiscard]] error decode(std::string_view body, errorBody& out);
// What a failed answer says when its body has no "error" text, for the error's message after
// the colon: its "message" member, or the start of a body that is not JSON (a proxy's page) in
// one printable line; "sin detalle" when there is nothing.
[[nodiscard]] std::string errorDetail(std::string_view body);

// HMAC-SHA256 over nonce + "|" + ("1" or "0") + "|" + version, keyed with the lowercase hex
// text of SHA-256(token); the result as 64 lowercase hex digits.
[[nodiscard]] std::string heartbeatProof(const std::string& token, const std::string& nonce, bool gameRunning,
                                         const std::string& version);

class apiClient {
public:
    apiClient(std::string base, const std::string& version, std::shared_ptr<httpTransport> http);

    struct outcome {
        int status = 0;  // 0 when no answer was obtained
        error err;
    };
    // One exchange. `in` is the encoded body or none; `out` decodes a 2xx body that is not
    // empty (may be empty itself).
    using decoder = std::function<error(std::string_view body)>;
    [[nodiscard]] outcome exchange(const ctx& c, const std::string& path, const std::string& token,
                                   const std::optional<std::string>& in, const decoder& out) const;

    [[nodiscard]] result<pairStartResp> pairStart(const ctx& c) const;
    struct pollResult {
        std::string token;
        std::string deviceID;
    };
    [[nodiscard]] result<pollResult> pairPoll(const ctx& c, const std::string& code,
                                              const std::string& pollToken) const;
    [[nodiscard]] result<heartbeatResp> heartbeat(const ctx& c, const std::string& token,
                                                  const heartbeatReq& req) const;
    [[nodiscard]] error sendReport(const ctx& c, const std::string& token, const report& rep) const;
    // The same with the report already encoded (toJSON), sent as it is.
    [[nodiscard]] error sendReport(const ctx& c, const std::string& token, const std::string& body) const;

    [[nodiscard]] const std::string& base() const { return base_; }
    [[nodiscard]] const std::string& userAgent() const { return ua_; }

private:
    std::string base_;
    std::shared_ptr<httpTransport> http_;
    std::string ua_;
};

}  // namespace vt
