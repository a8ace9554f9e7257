// The WinHTTP transport against a small HTTP server on loopback inside the test process.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent.hpp"
#include "api/api.hpp"
#include "api/winhttp_windows.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "support/loopback_server.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Holds responders back until it is opened. Declare it before the server whose handlers wait
// on it, so that it outlives their waits (a gate that ends first is still in use by a waking
// handler), and a gateOpener after the server, so that it opens before the server waits for
// its handlers to end.
class gate {
public:
    ~gate() { open(); }
    void open() {
        {
            std::lock_guard lk(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait(std::chrono::milliseconds most) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, most, [this] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct gateOpener {
    gate& g;
    ~gateOpener() { g.open(); }
};

void sendAll(SOCKET s, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        int n = send(s, data.data() + off, static_cast<int>(data.size() - off), 0);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::string response(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Both places an exchange may run in (a worker, the caller's thread) give the same answers.
constexpr exchangeThread bothThreads[] = {exchangeThread::worker, exchangeThread::caller};

TEST(WinHTTPTransport, SendsHeadersAndBodyAndReadsAnswer) {
    for (exchangeThread where : bothThreads) {
        SCOPED_TRACE(static_cast<int>(where));
        loopbackServer srv([](SOCKET s, const seenRequest&) { sendAll(s, response(201, R"({"a":1})")); });
        auto t = newWinHTTPTransport("VeltranoAC/0.1.0", 15s, where);
        auto r = t->post(
            ctx::background(), srv.url("/webhooks/ac/client/heartbeat"),
            {{"Content-Type", "application/json"}, {"User-Agent", "VeltranoAC/0.1.0"}, {"Authorization", "Bearer tk"}},
            R"({"x":true})", 65536);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(r->body, R"({"a":1})");
        auto seen = srv.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].head.substr(0, 39), "POST /webhooks/ac/client/heartbeat HTTP");
        EXPECT_NE(seen[0].head.find("Authorization: Bearer tk"), std::string::npos);
        EXPECT_NE(seen[0].head.find("User-Agent: VeltranoAC/0.1.0"), std::string::npos);
        EXPECT_NE(seen[0].head.find("Content-Type: application/json"), std::string::npos);
        EXPECT_EQ(seen[0].body, R"({"x":true})");
    }
}

TEST(WinHTTPTransport, ReadsAtMostTheLimit) {
    loopbackServer srv([](SOCKET s, const seenRequest&) { sendAll(s, response(200, std::string(200000, 'a'))); });
    auto t = newWinHTTPTransport("ua", 15s);
    auto r = t->post(ctx::background(), srv.url(), {}, "", 65536);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body.size(), 65536u);
}

TEST(WinHTTPTransport, BoundCoversTheWholeExchangeBodyIncluded) {
    // Headers at once, then the body trickles in slower than the bound.
    loopbackServer srv([](SOCKET s, const seenRequest&) {
        sendAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 30; ++i) {
            sendAll(s, "a");
            std::this_thread::sleep_for(100ms);
        }
    });
    for (exchangeThread where : bothThreads) {
        SCOPED_TRACE(static_cast<int>(where));
        auto t = newWinHTTPTransport("ua", 1s, where);
        auto r = t->post(ctx::background(), srv.url(), {}, "", 65536);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("no respondió a tiempo"), std::string::npos) << r.error().message();
        EXPECT_EQ(kindOf(r.error()), errorKind::unreachable);
    }
}

// Headers at once, then nothing of the 60 bytes announced until long after the bound.
void stallBody(SOCKET s, gate& g) {
    sendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\n\r\n");
    g.wait(20s);
}

TEST(WinHTTPTransport, BodyThatStallsAfterTheHeadersIsAlwaysTheTimeOut) {
    gate g;
    gate* held = &g;
    loopbackServer srv([&held](SOCKET s, const seenRequest&) { stallBody(s, *held); });
    gateOpener opener{g};
    // The worker's read times out at the caller's deadline: whichever side sees it first,
    // the outcome is the same; on the caller's thread only the read's own bound ends it.
    for (exchangeThread where : bothThreads) {
        auto t = newWinHTTPTransport("ua", 1s, where);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(static_cast<int>(where) * 10 + i);
            auto r = t->post(ctx::background(), srv.url(), {}, "", 65536);
            ASSERT_FALSE(r) << "taken as an answer: status " << r->status << ", body \"" << r->body << '"';
            EXPECT_EQ(r.error().message(), "POST " + srv.url() + ": el servidor no respondió a tiempo (1 s)");
        }
    }
}

// The server takes the request and sends nothing at all until long after the bound: on either
// thread the wait for the headers ends at the bound, while the server still holds the request
// (not when it lets go).
TEST(WinHTTPTransport, AnswerThatNeverComesIsTheTimeOut) {
    for (exchangeThread where : bothThreads) {
        SCOPED_TRACE(static_cast<int>(where));
        std::atomic<bool> released{false};
        gate g;
        gate* held = &g;
        loopbackServer srv([&](SOCKET, const seenRequest&) {
            held->wait(30s);
            released = true;
        });
        gateOpener opener{g};
        auto t = newWinHTTPTransport("ua", 1s, where);
        auto r = t->post(ctx::background(), srv.url(), {}, "", 65536);
        EXPECT_FALSE(released) << "the exchange ended only when the server let go";
        ASSERT_FALSE(r) << "taken as an answer: status " << r->status;
        EXPECT_EQ(r.error().message(), "POST " + srv.url() + ": el servidor no respondió a tiempo (1 s)");
    }
}

struct quietPlatform : platform {
    std::optional<bool> dmaProtection() override { return std::nullopt; }
    gameProcess game() override { return {}; }
    std::string hwid() override { return "hw"; }
    report runChecks(const std::vector<std::string>&, std::uint32_t) override { return {}; }
};
struct oneToken : tokenStore {
    error clear() override { return {}; }
    result<std::string> load() override { return std::string("tok"); }
    error save(const std::string&) override { return {}; }
};

// The heartbeat's exchange through the real transport: the stalled body makes the agent go
// offline and back off like any failed heartbeat.
TEST(WinHTTPTransport, StalledHeartbeatGoesOfflineAndBacksOff) {
    quietPlatform plat;
    oneToken store;
    gate g;
    gate* held = &g;
    loopbackServer srv([&held](SOCKET s, const seenRequest&) { stallBody(s, *held); });
    gateOpener opener{g};
    auto [c, cancel] = ctx::withCancel(ctx::background());
    std::vector<duration> sleeps;
    agentOptions o;
    o.sleep = [&, stop = cancel](const ctx& sc, duration d) {
        sleeps.push_back(d);
        if (sleeps.size() == 2) stop();
        return !sc.cancelled();
    };
    std::vector<std::string> logs;
    setLogStderrSink([&](std::string_view l) { logs.emplace_back(l.substr(20)); });
    agent a(srv.url(""), "0.1.0", plat, store, nullptr, newWinHTTPTransport("ua", 1s), o);
    a.run(c);
    setLogStderrSink({});
    EXPECT_EQ(sleeps, (std::vector<duration>{5s, 10s}));
    ASSERT_EQ(logs.size(), 2u);
    const std::string want =
        "heartbeat: POST " + srv.url("/webhooks/ac/client/heartbeat") + ": el servidor no respondió a tiempo (1 s)\n";
    EXPECT_EQ(logs[0], want);
    EXPECT_EQ(logs[1], want);
    status st = a.snapshot();
    EXPECT_EQ(st.State, stateOffline);
    EXPECT_EQ(st.LastError, want.substr(11, want.size() - 12));
    EXPECT_EQ(srv.seen().size(), 2u);
}

// The agent as the program makes it (newAgent, its own transport and real time): a heartbeat
// whose answer never comes ends 15 s after it was sent, and its message names that bound. The
// margin above the bound is for a loaded machine; a bound of 20 s fails either check.
TEST(WinHTTPTransport, TheProgramsExchangeEndsAfterFifteenSeconds) {
    using steady = std::chrono::steady_clock;
    quietPlatform plat;
    oneToken store;
    std::mutex mu;  // guards the three below
    std::condition_variable changed;
    std::optional<steady::time_point> arrived, failed;
    std::string line;
    gate g;
    gate* held = &g;
    loopbackServer srv([&](SOCKET s, const seenRequest&) {
        {
            std::lock_guard lk(mu);
            if (!arrived) arrived = steady::now();
        }
        sendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\n\r\n");
        held->wait(90s);
    });
    gateOpener opener{g};
    setLogStderrSink([&](std::string_view l) {
        std::lock_guard lk(mu);
        if (failed || !l.substr(20).starts_with("heartbeat: ")) return;
        failed = steady::now();
        line = l.substr(20);
        changed.notify_all();
    });
    auto [c, cancel] = ctx::withCancel(ctx::background());
    auto a = newAgent(srv.url(""), "0.1.0", plat, store, nullptr);
    std::thread run([&, &c = c] { a->run(c); });
    bool ended;
    {
        std::unique_lock lk(mu);
        ended = changed.wait_for(lk, 60s, [&] { return failed.has_value(); });
    }
    cancel();
    g.open();
    run.join();
    setLogStderrSink({});
    ASSERT_TRUE(ended) << "no failed heartbeat within 60 s";
    ASSERT_TRUE(arrived);
    EXPECT_EQ(line, "heartbeat: POST " + srv.url("/webhooks/ac/client/heartbeat") +
                        ": el servidor no respondió a tiempo (15 s)\n");
    const double waited = std::chrono::duration<double>(*failed - *arrived).count();
    EXPECT_GE(waited, 14.5);
    EXPECT_LT(waited, 18.0);
}

// The server holds the request far longer than the test lasts: cancelled once it is in
// flight, the exchange ends on the cancellation alone, while the server still holds it (an
// exchange that waited for the server would end only after it let go, long before its bound).
TEST(WinHTTPTransport, CancellingAbortsAtOnce) {
    std::atomic<bool> released{false};
    gate g;
    gate* held = &g;
    loopbackServer srv([&](SOCKET, const seenRequest&) {
        held->wait(60s);
        released = true;
    });
    gateOpener opener{g};
    auto t = newWinHTTPTransport("ua", 120s);
    auto [c, cancel] = ctx::withCancel(ctx::background());
    std::thread canceller([&, stop = cancel] {
        for (int i = 0; i < 3000 && srv.seen().empty(); ++i) std::this_thread::sleep_for(10ms);
        stop();
    });
    auto r = t->post(c, srv.url(), {}, "", 65536);
    const bool serverLetGo = released;
    canceller.join();
    ASSERT_FALSE(srv.seen().empty()) << "the request never reached the server";
    EXPECT_FALSE(serverLetGo) << "the exchange ended only when the server let go";
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(errCanceled)) << r.error().message();
}

// On the caller's thread the exchange starts no thread (its receiver runs on the caller's) and
// a cancellation from another task ends it at its next step: here the body of an answer whose
// server holds it far longer than the test lasts, cancelled once the status came. It ends as a
// cancellation, not as a failure or a time-out, while the server still holds the body.
TEST(WinHTTPClient, OnTheCallersThreadACancellationEndsItAtTheNextStep) {
    std::atomic<bool> released{false};
    gate g;
    gate* held = &g;
    loopbackServer srv([&](SOCKET s, const seenRequest&) {
        stallBody(s, *held);
        released = true;
    });
    gateOpener opener{g};
    winHTTPClient client("ua", exchangeThread::caller);
    auto [c, cancel] = ctx::withCancel(ctx::background());
    winHTTPRequest rq;
    rq.url = srv.url();
    rq.deadline = 120s;
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> ran;
    bool bodyRead = false;
    winHTTPReceiver rcv;
    rcv.status = [&, stop = cancel](int) {
        ran.push_back(std::this_thread::get_id());
        // As another task would: the token is shared, the thread does not matter.
        std::thread(stop).join();
        return error{};
    };
    rcv.body = [&](std::string_view) {
        bodyRead = true;
        return error{};
    };
    const winHTTPOutcome o = client.exchange(c, rq, rcv);
    EXPECT_FALSE(released) << "the exchange ended only when the server let go";
    EXPECT_EQ(o.how, winHTTPOutcome::end::cancelled);
    EXPECT_FALSE(bodyRead);
    EXPECT_EQ(ran, std::vector<std::thread::id>{caller});
}

// An exchange abandoned on cancellation goes on ending on its worker (until its bound, as the
// server never answers); the next exchanges of the same transport do not wait behind it.
TEST(WinHTTPTransport, NextExchangeDoesNotWaitForAnAbandonedOne) {
    std::atomic<int> n{0};
    gate g;
    gate* held = &g;
    loopbackServer srv([&](SOCKET s, const seenRequest&) {
        if (n++ == 0) return held->wait(30s);
        sendAll(s, response(200, R"({"b":2})"));
    });
    gateOpener opener{g};
    constexpr auto bound = 20s;
    auto t = newWinHTTPTransport("ua", bound);
    auto [c, cancel] = ctx::withCancel(ctx::background());
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&, stop = cancel] {
        while (srv.seen().empty()) std::this_thread::sleep_for(10ms);
        stop();
    });
    auto first = t->post(c, srv.url(), {}, "", 65536);
    canceller.join();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is(errCanceled));
    for (int i = 0; i < 3; ++i) {
        auto next = t->post(ctx::background(), srv.url(), {}, "", 65536);
        ASSERT_TRUE(next) << next.error().message();
        EXPECT_EQ(next->body, R"({"b":2})");
    }
    // Queued behind the first, they could not have ended before its bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
}

TEST(WinHTTPTransport, RefusedConnectionIsDescribedInSpanish) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    closesocket(s);  // nothing listens there now
    auto t = newWinHTTPTransport("ua", 15s);
    auto r = t->post(ctx::background(), "http://127.0.0.1:" + std::to_string(port) + "/x", {}, "", 65536);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("no se pudo conectar"), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("(error 12029)"), std::string::npos) << r.error().message();
    EXPECT_EQ(kindOf(r.error()), errorKind::unreachable);
    // A name that cannot resolve (the .invalid domain never does).
    r = t->post(ctx::background(), "http://veltrano.invalid/x", {}, "", 65536);
    ASSERT_FALSE(r);
    EXPECT_EQ(kindOf(r.error()), errorKind::network) << r.error().message();
}

TEST(WinHTTPTransport, CredentialsNeverFollowARedirect) {
    loopbackServer elsewhere([](SOCKET s, const seenRequest&) { sendAll(s, response(200, R"({"status":"ok"})")); });
    std::string target = elsewhere.url("/steal");
    loopbackServer srv([target](SOCKET s, const seenRequest&) {
        sendAll(s, "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    auto t = newWinHTTPTransport("ua", 15s);
    apiClient client(srv.url("/webhooks/ac/client"), "0.1.0", t);
    auto r = client.heartbeat(ctx::background(), "secret-token", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "HTTP 307 : sin detalle");
    EXPECT_TRUE(elsewhere.seen().empty());
    // Without credentials the system's default applies and the redirect is followed.
    auto p = client.pairStart(ctx::background());
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    ASSERT_EQ(elsewhere.seen().size(), 1u);
    EXPECT_EQ(elsewhere.seen()[0].head.find("Authorization"), std::string::npos);
}

TEST(WinHTTPTransport, ErrorAnswerThroughTheClient) {
    loopbackServer srv([](SOCKET s, const seenRequest&) { sendAll(s, response(502, "<html>Bad gateway</html>")); });
    auto t = newWinHTTPTransport("ua", 15s);
    apiClient client(srv.url("/webhooks/ac/client"), "0.1.0", t);
    auto r = client.heartbeat(ctx::background(), "t", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "HTTP 502 : <html>Bad gateway</html>");
}

// The peer ends the connection after the status and part of the body: a close before the
// announced length (Wine's WinHTTP ends the read there as if the body were whole), or a reset
// (the read fails). Either way the answer is the status with what was read, marked as cut; so,
// through the client, the status decides: a 401 re-pairs, a 426 is the update.
TEST(WinHTTPTransport, ABodyCutAfterTheStatusIsAnAnswer) {
    const std::string part = R"({"status":"ok","code":"x","nonce":"abc)";
    for (int status : {401, 426, 200}) {
        SCOPED_TRACE(status);
        loopbackServer srv([&](SOCKET s, const seenRequest&) {
            sendAll(s, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 200\r\n\r\n" + part);
        });
        auto t = newWinHTTPTransport("ua", 15s);
        auto got = t->post(ctx::background(), srv.url(), {}, "", 65536);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->status, status);
        EXPECT_EQ(got->body, part);
        EXPECT_TRUE(got->cut);
        apiClient client(srv.url("/webhooks/ac/client"), "0.1.0", t);
        auto hb = client.heartbeat(ctx::background(), "t", {});
        ASSERT_FALSE(hb);
        if (status == 401) {
            EXPECT_TRUE(hb.error().is(errUnauthorized)) << hb.error().message();
        } else if (status == 426) {
            EXPECT_TRUE(hb.error().is(errOutdated)) << hb.error().message();
        } else {
            EXPECT_EQ(hb.error().message().rfind("respuesta ilegible del servidor: la respuesta llegó cortada", 0), 0u)
                << hb.error().message();
        }
    }

    // A reset drops what the client had not read yet, the headers too if they were still
    // waiting: the server resets only once flow control shows the client deep in the body (it
    // has taken all but what the socket buffers hold, a few MiB, of 32 MiB).
    const std::size_t sent = 32u << 20;
    loopbackServer srv([&](SOCKET s, const seenRequest&) {
        sendAll(s,
                "HTTP/1.1 401 X\r\nContent-Length: " + std::to_string(2 * sent) + "\r\n\r\n" + std::string(sent, 'a'));
    });
    srv.resetConnections();
    auto t = newWinHTTPTransport("ua", 15s);
    auto got = t->post(ctx::background(), srv.url(), {}, "", 4 * sent);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 401);
    EXPECT_TRUE(got->cut);
    EXPECT_GT(got->body.size(), sent / 8);
    EXPECT_LE(got->body.size(), sent);
    EXPECT_EQ(got->body.find_first_not_of('a'), std::string::npos);
}

}  // namespace
}  // namespace vt
