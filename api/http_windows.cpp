// The service's POSTs over the shared WinHTTP exchange, with the transport's Spanish texts and
// error kinds.
#include <windows.h>
#include <winhttp.h>

#include "api/api.hpp"
#include "api/winhttp_windows.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

// Texts for the codes that winHTTPErrorKind sorts into kinds, so a new code may need a case in
// both. 12180, 1231 and 1232 have a kind there but take the general text here.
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

// Uses the same kind that winHTTPErrorKind gives ERROR_WINHTTP_TIMEOUT. The limit prints in whole
// seconds, rounded down, so exchangeTimeout reads "(15 s)".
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

// Maps each end of a client_ exchange to one result. An answer with an error status is still a
// success here; judging the status is left to apiClient::exchange.
class winHTTPTransport : public httpTransport {
public:
    winHTTPTransport(const std::string& userAgent, duration timeout, exchangeThread where)
        : client_(userAgent, where), timeout_(timeout) {}

    result<httpResponse> post(const ctx& c, const std::string& url, const std::vector<httpHeader>& headers,
                              const std::string& body, std::size_t maxBody) override {
        winHTTPRequest rq;
        rq.method = L"POST";
        rq.url = url;
        rq.body = body;
        rq.deadline = timeout_;
        rq.maxBody = maxBody;
        for (const auto& h : headers) {
            // The headers are later joined as "name: value" lines ended by CR LF, so a line break
            // inside one would start another header. The error gives the header's name but not its
            // value, which may be the token.
            if ((h.name + h.value).find_first_of("\r\n") != std::string::npos)
                return fail(error::make(strf("POST %s: encabezado %s no válido", url.c_str(), h.name.c_str())));
            // WinHTTP would repeat our headers to wherever a redirect points, the device token
            // included; an exchange that carries credentials therefore never follows one (the
            // 3xx answer reaches the caller as it is).
            if (asciiLower(h.name) == "authorization") rq.redirects = false;
        }
        rq.headers = headers;
        httpResponse resp;
        winHTTPReceiver rcv;
        // resp is captured by reference although a worker may run this. That holds because the
        // worker calls it under the exchange's lock and only until the caller has left, so nothing
        // is appended after exchange returns. The empty error lets reading go on.
        rcv.body = [&](std::string_view piece) {
            resp.body.append(piece);
            return error{};
        };
        winHTTPOutcome o = client_.exchange(c, rq, rcv);
        using end = winHTTPOutcome::end;
        switch (o.how) {
            case end::answered:
                resp.status = o.status;
                resp.cut = o.cut;
                return resp;
            case end::failed:
                // Each blocking step gets only the time left, so at the deadline it may fail with
                // some other code; pastDeadline gives that the timeout text too. The two codes
                // cover a step that timed out by itself.
                if (o.pastDeadline || o.code == winHTTPTimeoutCode || o.code == socketTimeoutCode)
                    return fail(timeoutError(url, timeout_));
                return fail(winHTTPError(url, o.code));
            // The caller stopped waiting while the worker may still be running; whatever had
            // reached resp is dropped.
            case end::timedOut: return fail(timeoutError(url, timeout_));
            case end::cancelled: return fail(errCanceled);
            case end::stopped: return fail(o.stop);
            // No thread could be started, so nothing was sent; it is told as lack of memory, with
            // kind other.
            case end::notStarted: return fail(winHTTPError(url, ERROR_NOT_ENOUGH_MEMORY));
            // The worker caught an exception, which leaves no code to report, so the general text
            // below is used.
            case end::unexpected: break;
        }
        return fail("falló la comunicación con el servidor");
    }

private:
    winHTTPClient client_;
    duration timeout_;
};

}  // namespace

std::shared_ptr<httpTransport> newWinHTTPTransport(const std::string& userAgent, duration timeout,
                                                   exchangeThread where) {
    return std::make_shared<winHTTPTransport>(userAgent, timeout, where);
}

}  // namespace vt
