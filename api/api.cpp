/*
 * Turns the agent's calls into JSON POSTs and the answers into typed results or errors with a
 * kind. The pairing, heartbeat and report calls go through apiClient::exchange, which adds the
 * headers, hands the body to the transport, sorts the HTTP status and gives a 2xx body to the
 * decoder its caller passed. Pairing comes first: pairStart yields the code and poll token that
 * pairPoll needs, and pairPoll yields the token that heartbeat and sendReport carry. The client
 * keeps none of these between calls, so the caller must hold them.
 */
#include "api/api.hpp"

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"

namespace vt {

// Callers recognise these values by identity, so return the objects themselves: a new error made
// with the same text would not match.
const error errUnauthorized = error::make("dispositivo desvinculado o token inválido");
const error errOutdated = error::make(
    std::string("hay una versión nueva de Veltrano AC: descargala desde ") + vendorHost, errorKind::outdated);
const error errPending = error::make("vinculación pendiente");
const error errExpired = error::make("el código venció o ya se usó");
const error errTooSoon = error::make("reporte demasiado seguido");

std::string_view errorKindName(errorKind k) noexcept {
    switch (k) {
        case errorKind::none: return "";
        case errorKind::network: return "network";
        case errorKind::unreachable: return "unreachable";
        case errorKind::secure: return "secure";
        case errorKind::server: return "server";
        case errorKind::outdated: return "outdated";
        case errorKind::other: break;
    }
    return "other";
}

errorKind kindOf(const error& e) noexcept {
    // Success and cancellation both give none, so the kind alone does not tell them apart.
    if (!e || e.is(errCanceled)) return errorKind::none;
    return e.kind();
}

error withKind(errorKind k, std::string message) {
    // none is kept for "no failure" (see kindOf), so an error made here with it becomes other.
    return error::make(std::move(message), k == errorKind::none ? errorKind::other : k);
}

errorKind winHTTPErrorKind(unsigned long code) noexcept {
    switch (code) {
        case 12007:  // ERROR_WINHTTP_NAME_NOT_RESOLVED
        case 12180:  // ERROR_WINHTTP_AUTODETECTION_FAILED
        case 1231:   // ERROR_NETWORK_UNREACHABLE
        case 1232:   // ERROR_HOST_UNREACHABLE
            return errorKind::network;
        case 12002:  // ERROR_WINHTTP_TIMEOUT
        case 12029:  // ERROR_WINHTTP_CANNOT_CONNECT
        case 12030:  // ERROR_WINHTTP_CONNECTION_ERROR
        case 12152:  // ERROR_WINHTTP_INVALID_SERVER_RESPONSE: the peer hung up mid-answer
            return errorKind::unreachable;
        case 12037:  // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
        case 12038:  // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
        case 12044:  // ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED
        case 12045:  // ERROR_WINHTTP_SECURE_INVALID_CA
        case 12057:  // ERROR_WINHTTP_SECURE_CERT_REV_FAILED
        case 12157:  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
        case 12169:  // ERROR_WINHTTP_SECURE_INVALID_CERT
        case 12170:  // ERROR_WINHTTP_SECURE_CERT_REVOKED
        case 12175:  // ERROR_WINHTTP_SECURE_FAILURE
        case 12179:  // ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE
            return errorKind::secure;
        default: return errorKind::other;
    }
}

errorKind httpStatusKind(int status) noexcept {
    if (status == 426) return errorKind::outdated;
    return errorKind::server;
}

std::string toJSON(const heartbeatReq& r) {
    jsonWriter w;
    w.beginObject()
        .member("nonce", r.Nonce)
        .member("proof", r.Proof)
        .member("game_running", r.GameRunning)
        .member("client_version", r.ClientVersion)
        .member("hwid", r.Hwid);
    // Tests presence, not the value: an optional holding false is still sent as false.
    if (r.DMAProtection) w.member("dma_protection", *r.DMAProtection);
    w.endObject();
    return w.take();
}

std::string pairPollBody(const std::string& code, const std::string& pollToken) {
    jsonWriter w;
    w.beginObject().member("code", code).member("poll_token", pollToken).endObject();
    return w.take();
}

namespace {

// Parses a body into an object and runs the member readers; the first failure wins.
template <class F>
error decodeWith(std::string_view body, F&& read) {
    auto v = parseJSON(body);
    if (!v) return v.error();
    if (auto e = requireObject(*v)) return e;
    // A JSON null that passes requireObject counts as success with nothing read, so the target
    // keeps the values it had.
    if (v->is_null()) return {};
    return read(*v);
}

// The getters in the braced list have all run, left to right, before this looks at their results.
// One bad member therefore does not stop the others from being stored, and a target may be partly
// filled when decode fails.
error firstOf(std::initializer_list<error> errs) {
    for (const auto& e : errs)
        if (e) return e;
    return {};
}

}  // namespace

error decode(std::string_view body, heartbeatResp& out) {
    return decodeWith(body, [&](const nlohmann::json& j) {
        return firstOf({getString(j, "status", out.Status), getString(j, "nonce", out.Nonce),
                        getInt64(j, "next_in", out.NextIn), getStringList(j, "checks", out.Checks),
                        getString(j, "message", out.Message)});
    });
}

error decode(std::string_view body, pairStartResp& out) {
    return decodeWith(body, [&](const nlohmann::json& j) {
        return firstOf({getString(j, "code", out.Code), getString(j, "poll_token", out.PollToken),
                        getInt64(j, "poll_seconds", out.PollSeconds), getInt64(j, "expires_in", out.ExpiresIn)});
    });
}

error decode(std::string_view body, pairPollResp& out) {
    return decodeWith(body, [&](const nlohmann::json& j) {
        return firstOf({getString(j, "token", out.Token), getString(j, "device_id", out.DeviceID)});
    });
}

error decode(std::string_view body, errorBody& out) {
    return decodeWith(body, [&](const nlohmann::json& j) {
        return firstOf({getString(j, "code", out.Code), getString(j, "error", out.Error)});
    });
}

std::string errorDetail(std::string_view body) {
    constexpr std::size_t most = 200;  // bytes; a proxy's whole error page is no message
    std::string text;
    // JSON without a usable "message" text leaves text empty and ends as "sin detalle"; only a
    // body that fails to parse is quoted.
    if (auto doc = parseJSON(body)) {
        // Services and proxies in front of them name the text "message" as often as "error".
        if (doc->is_object()) (void)getString(*doc, "message", text);
    } else {
        text = printableText(trimSpace(body));
    }
    text = std::string(trimSpace(text));
    if (text.size() > most) {
        // text[cut] is the first byte dropped. If a two-byte character fills bytes 199 and 200,
        // byte 200 is a continuation byte, so cut steps back to 199 and the character goes whole.
        // The ellipsis comes on top of the limit.
        std::size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole code point
        text = text.substr(0, cut) + "…";
    }
    return text.empty() ? std::string("sin detalle") : text;
}

std::string heartbeatProof(const std::string& token, const std::string& nonce, bool gameRunning,
                           const std::string& clientVersion) {
    // The key is the 64 characters of hex text, not the 32 raw digest bytes. With nonce "abc", the
    // game running and version "1.2", the message is "abc|1|1.2"; another order or separator would
    // give another digest.
    std::string key = hexLower(sha256(token));
    std::string msg = nonce + "|" + (gameRunning ? "1" : "0") + "|" + clientVersion;
    return hexLower(hmacSha256(key, msg));
}

// base is joined directly to paths that begin with "/", so it should not end in one. http must not
// be null: exchange uses it unchecked.
apiClient::apiClient(std::string base, const std::string& clientVersion, std::shared_ptr<httpTransport> http)
    : base_(std::move(base)), http_(std::move(http)), ua_("VeltranoAC/" + clientVersion) {}

apiClient::outcome apiClient::exchange(const ctx& c, const std::string& path, const std::string& token,
                                       const std::optional<std::string>& in, const decoder& out) const {
    std::vector<httpHeader> headers{{"Content-Type", "application/json"}, {"User-Agent", ua_}};
    if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
    auto resp = http_->post(c, base_ + path, headers, in.value_or(std::string()), maxBodyBytes);
    if (!resp) return {0, resp.error()};
    int st = resp->status;
    if (st == 401) return {st, errUnauthorized};
    if (st == 426) return {st, errOutdated};
    if (st < 300) {
        // A cut body is what was read of one that was not empty.
        if (out && (!resp->body.empty() || resp->cut)) {
            error e = out(resp->body);
            // A cut body that still decodes is accepted. One that does not gets the cut named in
            // its error, and an empty cut one is refused even if the decoder took it, since
            // nothing of the body came.
            if (e && resp->cut) e = error::make("la respuesta llegó cortada (" + e.message() + ")");
            if (!e && resp->body.empty()) e = error::make("la respuesta llegó cortada");
            if (e)
                return {st, error::withCause("respuesta ilegible del servidor: " + e.message(), e, errorKind::server)};
        }
        return {st, {}};
    }
    errorBody eb;
    (void)decode(resp->body, eb);  // a body that does not decode leaves both members empty
    const std::string detail = eb.Error.empty() ? errorDetail(resp->body) : eb.Error;
    // A 500 with code "db" and error "caído" reads "HTTP 500 db: caído". A redirect the transport
    // did not follow ends here too, as a server error.
    return {st, withKind(httpStatusKind(st), strf("HTTP %d %s: %s", st, eb.Code.c_str(), detail.c_str()))};
}

result<pairStartResp> apiClient::pairStart(const ctx& c) const {
    pairStartResp r;
    auto o = exchange(c, "/pair/start", "", std::nullopt, [&r](std::string_view b) { return decode(b, r); });
    // An empty 2xx body is not decoded, so r can come back with empty strings and zero seconds;
    // the caller must check them before use.
    if (o.err) return fail(o.err);
    return r;
}

result<apiClient::pollResult> apiClient::pairPoll(const ctx& c, const std::string& code,
                                                  const std::string& pollToken) const {
    pairPollResp r;
    auto o =
        exchange(c, "/pair/poll", "", pairPollBody(code, pollToken), [&r](std::string_view b) { return decode(b, r); });
    // The statuses are tested before o.err: a 202 with an unreadable body is still pending, and
    // for 403, 404 and 410 exchange has already built a general server error that must give way to
    // errExpired.
    if (o.status == 202) return fail(errPending);
    if (o.status == 403 || o.status == 404 || o.status == 410) return fail(errExpired);
    if (o.err) return fail(o.err);
    if (r.Token.empty()) return fail(errPending);
    // The token travels in a header line later: only visible ASCII can be taken.
    for (unsigned char ch : r.Token)
        if (ch < 0x21 || ch > 0x7e)
            return fail(withKind(errorKind::server, "el servidor entregó un token con caracteres no válidos"));
    return pollResult{r.Token, r.DeviceID};
}

result<heartbeatResp> apiClient::heartbeat(const ctx& c, const std::string& token, const heartbeatReq& req) const {
    heartbeatResp r;
    auto o = exchange(c, "/heartbeat", token, toJSON(req), [&r](std::string_view b) { return decode(b, r); });
    // As in pairStart, an empty 2xx body is no error and leaves r at its defaults, with NextIn 0.
    if (o.err) return fail(o.err);
    return r;
}

error apiClient::sendReport(const ctx& c, const std::string& token, const report& rep) const {
    return sendReport(c, token, toJSON(rep));
}

error apiClient::sendReport(const ctx& c, const std::string& token, const std::string& body) const {
    // With no decoder a 2xx body is ignored, even a cut one. The 429 test comes first because
    // o.err then holds only the general server error.
    auto o = exchange(c, "/report", token, body, nullptr);
    if (o.status == 429) return errTooSoon;
    return o.err;
}

}  // namespace vt
