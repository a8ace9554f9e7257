/*
 * Checks the client's half of an HTTP and JSON service: the proof string, the request bodies, the
 * headers and addresses sent, and how statuses, bodies and transport failures become errors. Tests
 * on the fixture drive a real apiClient over a fake transport, whose answer callback must be set
 * before a call and whose sent() returns the requests it recorded. The other tests call the free
 * functions directly, with no transport. An error value is true when something failed, so decode
 * succeeds where the test expects false.
 */
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "support/fake_transport.hpp"

namespace vt {
namespace {

using testing::fakeTransport;
using testing::reply;

// The expected digests must come from outside this code, or the test would only compare the
// function with itself. The first vector is the baseline, and the next two each change one input.
TEST(HeartbeatProof, MatchesIndependentVector) {
    // Computed with Python's hashlib/hmac: key = hex(sha256(token)) as ASCII.
    EXPECT_EQ(heartbeatProof("dev-token-123", "nonce-abc", true, "0.1.0"),
              "ae6bcf0ac2794aa0d2274cc8e467f88dc777403a110a5f79470c926db5a0e0e0");
    // Only the flag differs from the baseline, so a proof that left it out would repeat the first
    // digest.
    EXPECT_EQ(heartbeatProof("dev-token-123", "nonce-abc", false, "0.1.0"),
              "fc44786e7fcde1b332fc0dfabbdbf2f2f27cf46817fa67d8812ef4d695a30005");
    // Only the version differs from the baseline here.
    EXPECT_EQ(heartbeatProof("dev-token-123", "nonce-abc", true, "0.1.1"),
              "bd185dfda2c514755512547278769537fe318edf112caa64fd38e537e1d5f50a");
}

TEST(HeartbeatRequest, ProofAlwaysPresentDmaOnlyWhenKnown) {
    heartbeatReq r;
    r.ClientVersion = "0.1.0";
    r.Hwid = "h";
    // Unset strings are still written as empty members, while the unset DMAProtection leaves no
    // member at all. The comparison is on text, so member order counts too.
    EXPECT_EQ(toJSON(r), R"({"nonce":"","proof":"","game_running":false,"client_version":"0.1.0","hwid":"h"})");
    // An assigned false is a known value and must appear in the body; only the unset state is left
    // out.
    r.DMAProtection = false;
    r.Nonce = "n<&>";
    EXPECT_EQ(
        toJSON(r),
        R"({"nonce":"n\u003c\u0026\u003e","proof":"","game_running":false,"client_version":"0.1.0","hwid":"h","dma_protection":false})");
    EXPECT_EQ(pairPollBody("AB C", "pt"), R"({"code":"AB C","poll_token":"pt"})");
}

// GoogleTest builds a new fixture for each test, so recorded requests and the last answer do not
// carry over. Members are initialised in declaration order, so http must stay above client, which
// takes it in its constructor.
struct clientFixture : ::testing::Test {
    std::shared_ptr<fakeTransport> http = std::make_shared<fakeTransport>();
    apiClient client{"https://x.test/webhooks/ac/client", "0.1.0", http};
    ctx c = ctx::background();
    void answer(int st, std::string body = {}) {
        // Status and body are captured by value because the callback runs after answer() has
        // returned. It stays in place until replaced, so one call can serve several requests.
        http->answer = [st, body](const testing::recordedRequest&) { return reply(st, body); };
    }
};

TEST_F(clientFixture, HeadersAndPaths) {
    answer(200, R"({"status":"ok"})");
    // The same body serves both calls. pairStart accepts it although it has no code, so unknown
    // and absent members are not decoding errors.
    ASSERT_TRUE(client.heartbeat(c, "tok", heartbeatReq{}));
    ASSERT_TRUE(client.pairStart(c));
    auto sent = http->sent();
    // Stops the test here if a request is absent, since the lines below index both entries.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "https://x.test/webhooks/ac/client/heartbeat");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent[0].header("User-Agent"), "VeltranoAC/0.1.0");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].maxBody, 65536u);
    EXPECT_EQ(sent[1].url, "https://x.test/webhooks/ac/client/pair/start");
    // Pairing starts before there is a token, so no Authorization header may go out; the fake
    // reports an absent header with this text.
    EXPECT_EQ(sent[1].header("Authorization"), "<none>");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");  // also without a body
    EXPECT_EQ(sent[1].body, "");
}

// Which error each endpoint gives for a status; "" means no error, otherwise either the
// name of a fixed value or the exact message.
struct statusCase {
    const char* endpoint;
    int status;
    const char* body;
    const char* want;
};

// Turns an error into the text used in the table's last column. Fixed errors are recognised with
// is(), so their wording can change without touching the rows; anything else must match its
// message exactly.
std::string classify(const error& e) {
    if (!e) return "";
    if (e.is(errUnauthorized)) return "errUnauthorized";
    if (e.is(errOutdated)) return "errOutdated";
    if (e.is(errPending)) return "errPending";
    if (e.is(errExpired)) return "errExpired";
    if (e.is(errTooSoon)) return "errTooSoon";
    return e.message();
}

// The same status can mean different things per endpoint: 403 is a plain HTTP error for the
// heartbeat but an expired pairing for the poll. The status also outranks the body, as a 202 stays
// pending even when it carries a token. In the 502 row each CR and LF becomes one space, hence the
// double spaces, and the trailing ones are trimmed. A token with a space or line break is refused,
// since it is later sent inside a header line.
TEST_F(clientFixture, StatusMappingPerEndpoint) {
    const statusCase cases[] = {
        {"heartbeat", 401, "", "errUnauthorized"},
        {"heartbeat", 426, "", "errOutdated"},
        {"heartbeat", 403, R"({"code":"forbidden","error":"no"})", "HTTP 403 forbidden: no"},
        {"heartbeat", 500, "<html>oops</html>", "HTTP 500 : <html>oops</html>"},
        {"heartbeat", 302, "", "HTTP 302 : sin detalle"},
        {"heartbeat", 200, "", ""},
        {"poll", 202, R"({"token":"t"})", "errPending"},
        {"poll", 200, R"({"token":""})", "errPending"},
        {"poll", 200, R"({"device_id":"d"})", "errPending"},
        {"poll", 403, "", "errExpired"},
        {"poll", 404, "", "errExpired"},
        {"poll", 410, "", "errExpired"},
        {"poll", 401, "", "errUnauthorized"},
        {"poll", 426, "", "errOutdated"},
        // The text after the colon is never empty: the "error" member, else "message", else
        // the start of a body that is not JSON, else "sin detalle".
        {"poll", 500, R"({"code":"x"})", "HTTP 500 x: sin detalle"},
        {"heartbeat", 503, R"({"code":"unavailable","message":"mantenimiento"})",
         "HTTP 503 unavailable: mantenimiento"},
        {"heartbeat", 503, R"({"code":"unavailable","error":"a","message":"b"})", "HTTP 503 unavailable: a"},
        {"heartbeat", 502, "<html>\r\n<b>Bad Gateway</b>\r\n</html>\r\n",
         "HTTP 502 : <html>  <b>Bad Gateway</b>  </html>"},
        {"heartbeat", 503, "[1,2]", "HTTP 503 : sin detalle"},
        {"poll", 200, R"({"token":"t","device_id":"d"})", ""},
        {"poll", 200, R"({"token":"t\r\nX-Extra: 1"})", "el servidor entregó un token con caracteres no válidos"},
        {"poll", 200, R"({"token":"t u"})", "el servidor entregó un token con caracteres no válidos"},
        {"report", 429, "", "errTooSoon"},
        {"report", 401, "", "errUnauthorized"},
        {"report", 204, "", ""},
        {"report", 200, "not json at all", ""},  // the answer's body is ignored
        {"report", 400, R"({"code":"bad","error":"campo"})", "HTTP 400 bad: campo"},
        {"start", 426, "", "errOutdated"},
        {"start", 503, R"({"error":"mantenimiento"})", "HTTP 503 : mantenimiento"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.endpoint) + " " + std::to_string(tc.status));
        answer(tc.status, tc.body);
        // Stays empty when the call succeeds, which classify turns into the "" of the success
        // rows.
        error e;
        std::string ep = tc.endpoint;
        if (ep == "heartbeat") {
            auto r = client.heartbeat(c, "t", {});
            if (!r) e = r.error();
        } else if (ep == "poll") {
            auto r = client.pairPoll(c, "C", "P");
            if (!r)
                e = r.error();
            else
                EXPECT_EQ(r->token, "t");
        } else if (ep == "report") {
            // sendReport returns the error itself rather than a result, as there is no decoded
            // answer to hand back.
            e = client.sendReport(c, "t", report{});
        } else {
            // Any endpoint name not matched above lands here, so a misspelt row would silently
            // test pairStart.
            auto r = client.pairStart(c);
            if (!r) e = r.error();
        }
        EXPECT_EQ(classify(e), tc.want);
    }
    EXPECT_EQ(errOutdated.message(), "hay una versión nueva de Veltrano AC: descargala desde veltrano.gg");
}

TEST_F(clientFixture, TransportFailureKeepsItsMessage) {
    // The return type is spelled out so that the value from fail() converts to the result type the
    // callback must return.
    http->answer = [](const testing::recordedRequest&) -> result<httpResponse> { return fail("sin red"); };
    auto r = client.heartbeat(c, "t", {});
    ASSERT_FALSE(r);
    // No status was received, so no "HTTP" prefix may be added to the transport's text.
    EXPECT_EQ(r.error().message(), "sin red");
}

// A long page from a proxy is cut to 200 bytes on a code point, with an ellipsis; an
// invalid byte shows as U+FFFD.
TEST(ErrorDetail, LongAndInvalidBodies) {
    // The ñ takes two bytes in UTF-8, at offsets 199 and 200. A cut at 200 bytes would split it,
    // so the whole character is dropped and 199 letters remain before the ellipsis.
    const std::string longBody = std::string(199, 'a') + "ñandú" + std::string(300, 'b');
    EXPECT_EQ(errorDetail(longBody), std::string(199, 'a') + "…");
    // Blanks at both ends are trimmed, and the byte 0xFF, which cannot occur in UTF-8, becomes the
    // three bytes of U+FFFD.
    EXPECT_EQ(errorDetail("  \n mantenimiento\xff\n"), "mantenimiento\xEF\xBF\xBD");
    // A message of blanks counts as no message, so the fallback text is used.
    EXPECT_EQ(errorDetail(R"({"message":"  "})"), "sin detalle");
    // The body is valid JSON, so its raw text is not shown even though the message has the wrong
    // type.
    EXPECT_EQ(errorDetail(R"({"message":7})"), "sin detalle");
}

TEST(Decoding, StrictTypes) {
    struct decodeCase {
        const char* body;
        bool ok;
    };
    // Numbers must be written as plain integers: 1.0 and 1e2 are refused although their values are
    // whole. The range is that of a signed 64-bit integer, so 9223372036854775807 passes and one
    // more fails instead of wrapping. Null is accepted for a member and for the whole record.
    const decodeCase cases[] = {
        {R"({"status":"ok","nonce":"n","next_in":5,"checks":["a"],"message":"m"})", true},
        {R"({"status":"ok","unknown":{"deep":[1,2]}})", true},
        {R"({"status":null,"next_in":null,"checks":null})", true},
        {R"(null)", true},
        {R"({"next_in":5.5})", false},
        {R"({"next_in":1.0})", false},
        {R"({"next_in":1e2})", false},
        {R"({"next_in":"5"})", false},
        {R"({"next_in":9223372036854775807})", true},
        {R"({"next_in":9223372036854775808})", false},
        {R"({"next_in":-9223372036854775808})", true},
        {R"({"next_in":-9223372036854775809})", false},
        {R"({"status":5})", false},
        {R"({"checks":"processes"})", false},
        {R"({"checks":[1]})", false},
        {R"({"status":true})", false},
        {R"([])", false},
        {R"("ok")", false},
        {R"({"status":"ok")", false},
        {R"({"status":"ok"} trailing)", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.body);
        // A new record per row keeps values from an earlier row out of this one.
        heartbeatResp r;
        EXPECT_EQ(!decode(tc.body, r), tc.ok);
    }
    heartbeatResp r;
    ASSERT_FALSE(decode(R"({"status":"ok","nonce":"n","next_in":-3,"checks":["a","b"]})", r));
    EXPECT_EQ(r.Status, "ok");
    // Decoding checks type and range of the integer, not its sense, so a negative interval reaches
    // the caller unchanged.
    EXPECT_EQ(r.NextIn, -3);
    EXPECT_EQ(r.Checks, (std::vector<std::string>{"a", "b"}));

    pairStartResp p;
    // True means refused here: 2.5 is not an integer. The same record is then decoded again with
    // good input.
    EXPECT_TRUE(decode(R"({"code":"X","poll_seconds":2.5})", p));
    EXPECT_FALSE(decode(R"({"code":"X","poll_token":"t","poll_seconds":3,"expires_in":600})", p));
    EXPECT_EQ(p.PollSeconds, 3);
    EXPECT_EQ(p.ExpiresIn, 600);
}

// The kind of each failure the client can meet, from the value the failure produces: the
// transport's error for a WinHTTP code, the client's error for an answer's status or body.
TEST_F(clientFixture, ErrorKindsFromTheErrorValues) {
    struct row {
        const char* name;
        error err;
        errorKind want;
    };
    // Sets the answer and makes the call in one step, returning an empty error on success. The
    // table entries below are evaluated in order, so each stored error belongs to its own answer.
    auto heartbeatWith = [&](int st, std::string body) {
        answer(st, std::move(body));
        auto r = client.heartbeat(c, "t", {});
        return r ? error() : r.error();
    };
    const std::string url = "https://x.test/webhooks/ac/client/heartbeat";
    // Wrapping an error must keep its kind, which the two wrapped rows check. Cancellation maps to
    // none, like the absence of an error, and a 401 maps to other although a server sent it.
    const row rows[] = {
        {"12007 nombre sin resolver", winHTTPError(url, 12007), errorKind::network},
        {"12002 tiempo agotado", winHTTPError(url, 12002), errorKind::unreachable},
        {"12029 no se pudo conectar", winHTTPError(url, 12029), errorKind::unreachable},
        {"12030 conexión cortada", winHTTPError(url, 12030), errorKind::unreachable},
        {"12175 falla de seguridad", winHTTPError(url, 12175), errorKind::secure},
        {"12057 revocación sin comprobar", winHTTPError(url, 12057), errorKind::secure},
        {"12045 CA desconocida", winHTTPError(url, 12045), errorKind::secure},
        {"12037 certificado vencido", winHTTPError(url, 12037), errorKind::secure},
        {"otro código del sistema", winHTTPError(url, 8), errorKind::other},
        {"HTTP 500", heartbeatWith(500, R"({"code":"x","error":"y"})"), errorKind::server},
        {"HTTP 502 sin JSON", heartbeatWith(502, "<html>"), errorKind::server},
        {"HTTP 503", heartbeatWith(503, ""), errorKind::server},
        {"HTTP 403 al heartbeat", heartbeatWith(403, ""), errorKind::server},
        {"HTTP 426", heartbeatWith(426, ""), errorKind::outdated},
        {"HTTP 401 (no es una falla de conexión)", heartbeatWith(401, ""), errorKind::other},
        {"respuesta que no se decodifica", heartbeatWith(200, R"({"status":"ok","next_in":2.5})"), errorKind::server},
        {"respuesta cortada", heartbeatWith(200, R"({"status":"ok)"), errorKind::server},
        {"errOutdated envuelto", error::wrap("heartbeat", errOutdated), errorKind::outdated},
        {"tipo conservado al envolver", error::wrap("x", winHTTPError(url, 12007)), errorKind::network},
        {"cancelación", errCanceled, errorKind::none},
        {"sin error", error(), errorKind::none},
        {"error local", error::make("no se pudo guardar el token"), errorKind::other},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kindOf(r.err), r.want) << r.err.message();
    }
    // The kind never changes the text the player and the log see.
    EXPECT_EQ(heartbeatWith(500, R"({"code":"x","error":"y"})").message(), "HTTP 500 x: y");
    // The system code stays at the end of the message, after the method, the address and the
    // readable cause.
    EXPECT_EQ(winHTTPError(url, 12007).message(),
              "POST " + url + ": no se encontró el servidor (el nombre no se pudo resolver) (error 12007)");
    const std::pair<errorKind, const char*> names[] = {
        {errorKind::none, ""},         {errorKind::network, "network"}, {errorKind::unreachable, "unreachable"},
        {errorKind::secure, "secure"}, {errorKind::server, "server"},   {errorKind::outdated, "outdated"},
        {errorKind::other, "other"},
    };
    for (auto [k, name] : names) EXPECT_EQ(errorKindName(k), name);
}

// Every record of the service is one JSON value and nothing after it: a NUL byte does not
// end an answer early.
TEST(Decoding, BytesAfterTheValueMakeAnyRecordInvalid) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal. As plain C strings, those starting with
    // NUL would be empty and the test would add no tail at all.
    const std::string tails[] = {"\0"s, "\0{"s, "\0garbage"s, " x"s, "{}"s, "\0\n{\"status\":\"active\"}"s};
    // Each body is tried against all the record types below. Members foreign to a type are
    // ignored, so the tail alone is what makes decoding fail.
    const std::string bodies[] = {R"({"status":"ok"})", R"({"code":"C","poll_token":"p"})",
                                  R"({"token":"t","device_id":"d"})", R"({"code":"x","error":"e"})", "null"};
    for (const auto& body : bodies) {
        for (const auto& tail : tails) {
            const std::string in = body + tail;
            // PrintToString escapes the NUL bytes, which would otherwise be hard to see in a
            // failure trace.
            SCOPED_TRACE(::testing::PrintToString(in));
            heartbeatResp h;
            pairStartResp s;
            pairPollResp p;
            errorBody e;
            EXPECT_TRUE(decode(in, h));
            EXPECT_TRUE(decode(in, s));
            EXPECT_TRUE(decode(in, p));
            EXPECT_TRUE(decode(in, e));
            // Nothing was taken from the refused text.
            EXPECT_EQ(h.Status, "");
            EXPECT_EQ(s.Code, "");
            EXPECT_EQ(p.Token, "");
            EXPECT_EQ(e.Code, "");
        }
        // The control case: the same bodies decode once only blanks follow, so the refusals above
        // come from the tails.
        heartbeatResp h;
        EXPECT_FALSE(decode(body + " \r\n", h));  // blanks after the value are fine
    }
}

TEST_F(clientFixture, UndecodableSuccessIsAnError) {
    answer(200, R"({"status":"ok","next_in":2.5})");
    auto r = client.heartbeat(c, "t", {});
    ASSERT_FALSE(r);
    // The message must name the member that failed, so a log shows which part of the answer was
    // wrong.
    EXPECT_NE(r.error().message().find("next_in"), std::string::npos);
    // A body cut at the limit does not decode either.
    answer(200, R"({"status":"ok","message":")" + std::string(70000, 'x'));
    // Neither the string nor the object is closed, as in an answer stopped at the byte limit the
    // client asks for.
    EXPECT_FALSE(client.heartbeat(c, "t", {}));
}

// A body the peer cut after the status (the transport's `cut`): the status decides, and a
// success is read from what came, which must then be whole.
TEST_F(clientFixture, ABodyCutAfterTheStatusLetsTheStatusDecide) {
    // Ends inside the nonce string, so it can never decode as a whole record.
    const std::string part = R"({"status":"ok","nonce":"ab)";
    struct row {
        const char* name;
        int status;
        std::string body;
        const error* want;      // the fixed error, or none
        const char* heartbeat;  // otherwise the heartbeat's message ("": no error)
        bool reportAccepted;
    };
    // A 401 or 426 gives its fixed error even when the body is broken or absent. For a 200 the
    // calls differ: the heartbeat needs a readable answer and fails, while the report ignores the
    // body and is accepted.
    const row rows[] = {
        {"401", 401, part, &errUnauthorized, "", false},
        {"401 sin cuerpo", 401, "", &errUnauthorized, "", false},
        {"426", 426, part, &errOutdated, "", false},
        {"200 a medias", 200, part, nullptr, "respuesta ilegible del servidor: la respuesta llegó cortada (", true},
        {"200 sin cuerpo", 200, "", nullptr, "respuesta ilegible del servidor: la respuesta llegó cortada", true},
        // Cut after its end (the peer closed before the length it announced): what came is whole.
        {"200 entero", 200, R"({"status":"ok","nonce":"ab"})", nullptr, "", true},
        {"503", 503, R"({"code":"x","error":"caído"})", nullptr, "HTTP 503 x: caído", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Capturing the row by reference is enough because both calls happen within this
        // iteration, and the next one installs a new callback before calling.
        http->answer = [&](const testing::recordedRequest&) {
            // The last member marks the body as cut.
            return result<httpResponse>(httpResponse{r.status, r.body, true});
        };
        auto hb = client.heartbeat(c, "t", {});
        error rep = client.sendReport(c, "t", std::string(R"({"game_running":false})"));
        if (r.want) {
            ASSERT_FALSE(hb);
            EXPECT_TRUE(hb.error().is(*r.want)) << hb.error().message();
            EXPECT_TRUE(rep.is(*r.want)) << rep.message();
            continue;
        }
        EXPECT_EQ(!rep, r.reportAccepted) << rep.message();
        // Tests the first character: an empty expected text means the heartbeat must succeed.
        if (!*r.heartbeat) {
            ASSERT_TRUE(hb) << hb.error().message();
            // The cut mark alone does not spoil a complete answer; its values are still delivered.
            EXPECT_EQ(hb->Nonce, "ab");
            continue;
        }
        ASSERT_FALSE(hb);
        // rfind with position 0 matches only at the start, so this is a prefix test. It leaves the
        // decoder's own detail, after the opening parenthesis, unfixed.
        EXPECT_EQ(hb.error().message().rfind(r.heartbeat, 0), 0u) << hb.error().message();
        // An unreadable 200 counts as a server failure just as the 503 does.
        EXPECT_EQ(kindOf(hb.error()), errorKind::server);
    }
}

}  // namespace
}  // namespace vt
