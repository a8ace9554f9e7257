// The updater's GET on the real WinHTTP under Wine against a loopback server of the test's
// own that answers in full, or trickles its body a byte at a time and never ends.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/ctx.hpp"
#include "base/text.hpp"
#include "support/loopback_server.hpp"
#include "update/update.hpp"
#include "update/update_windows.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Answers every request with `head`, then `body`: at once, or a byte every 100 ms until the
// server ends.
class server {
public:
    server(std::string head, std::string body, bool trickle)
        : head_(std::move(head)),
          body_(std::move(body)),
          trickle_(trickle),
          srv_([this](SOCKET s, const seenRequest&) { respond(s); }) {}
    ~server() { stop_ = true; }
    std::string url() const { return srv_.url("/descargas/ac/version.json"); }
    std::atomic<bool> answered{false};  // a request came and the head went out

private:
    void respond(SOCKET s) {
        send(s, head_.data(), static_cast<int>(head_.size()), 0);
        answered = true;
        if (!trickle_) {
            send(s, body_.data(), static_cast<int>(body_.size()), 0);
            return;
        }
        for (size_t i = 0; i < body_.size() && !stop_; ++i) {
            if (send(s, &body_[i], 1, 0) != 1) return;
            std::this_thread::sleep_for(100ms);
        }
    }
    std::string head_, body_;
    bool trickle_;
    std::atomic<bool> stop_{false};
    loopbackServer srv_;  // last: its end waits for the responders, which see stop_ first
};

std::string okHead(size_t length) {
    return strf("HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", length);
}

TEST(UpdateGet, WholeBodyAndStatus) {
    const std::string body = std::string(100000, 'a') + "fin";
    server ok(okHead(body.size()), body, false);
    std::string got;
    error e = httpGet(ctx::background(), ok.url(), 30s, "VeltranoAC/test", [&](std::string_view p) -> error {
        got.append(p);
        return {};
    });
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(got, body);

    server missing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "", false);
    e = httpGet(ctx::background(), missing.url(), 30s, "VeltranoAC/test", [](std::string_view) { return error{}; });
    EXPECT_TRUE(e.is(errNotPublished)) << e.message();
    server failing("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "", false);
    e = httpGet(ctx::background(), failing.url(), 30s, "VeltranoAC/test", [](std::string_view) { return error{}; });
    EXPECT_NE(e.message().find("el servidor respondió 503"), std::string::npos) << e.message();
    EXPECT_FALSE(e.is(errNotPublished));
}

// The package must come from the address the signed manifest names: a redirect is the
// answer, and its target never sees a request.
TEST(UpdateGet, NeverFollowsARedirect) {
    server target(okHead(3), "msi", false);
    server moved(
        "HTTP/1.1 302 Found\r\nLocation: " + target.url() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "",
        false);
    std::string got;
    error e = httpGet(ctx::background(), moved.url(), 30s, "VeltranoAC/test", [&](std::string_view p) -> error {
        got.append(p);
        return {};
    });
    EXPECT_EQ(e.message(), "GET " + moved.url() + ": el servidor respondió 302");
    EXPECT_EQ(got, "");
    EXPECT_FALSE(target.answered);
}

TEST(UpdateGet, ATricklingServerMeetsTheDeadline) {
    // Bytes keep coming (each read succeeds), but the whole transfer is bounded.
    server slow(okHead(100000), std::string(100000, 'b'), true);
    size_t got = 0;
    error e = httpGet(ctx::background(), slow.url(), 1s, "VeltranoAC/test", [&](std::string_view p) -> error {
        got += p.size();
        return {};
    });
    EXPECT_NE(e.message().find("la transferencia no terminó en 1 s"), std::string::npos) << e.message();
    EXPECT_LT(got, 100000u);
}

TEST(UpdateGet, CancelledWhileTrickling) {
    server slow(okHead(100000), std::string(100000, 'c'), true);
    auto [c, cancel] = ctx::withCancel(ctx::background());
    // Cancelled once the transfer is under way (Wine's WinHttpReadData may hold the first
    // bytes until its buffer fills, so the sink is no sign of it).
    std::thread canceller([&, cancel = cancel] {
        while (!slow.answered) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
        cancel();
    });
    error e = httpGet(c, slow.url(), 600s, "VeltranoAC/test", [&](std::string_view) { return error{}; });
    canceller.join();
    EXPECT_TRUE(e.is(errCanceled)) << e.message();
}

// The package address: the rule of our own and WinHttpCrackUrl must agree, component by
// component; the spellings that split differently are refused.
TEST(UpdateGet, PackageAddressAgreesWithTheCracker) {
    const std::string b = "http://127.0.0.1:8787";
    struct row {
        const char* url;
        bool ok;
    } rows[] = {
        {"http://127.0.0.1:8787/descargas/ac/p.msi", true},
        {"http://127.0.0.1:8787/descargas/ac/p.msi?v=2", true},
        {"HTTP://127.0.0.1:8787/descargas/ac/p.msi", true},
        {"http://127.0.0.1:8787#@127.0.0.2:8787/x.msi", false},
        {"http://127.0.0.1:8787?@127.0.0.2:8787/x.msi", false},
        {"http://127.0.0.1:8787/x.msi#frag", false},
        {"http://user@127.0.0.1:8787/x.msi", false},
        {"http://user:pw@127.0.0.1:8787/x.msi", false},
        {"http://127.0.0.1:8787@127.0.0.2:8787/x.msi", false},
        {"http://127.0.0.1:8787\\@127.0.0.2:8787/x.msi", false},
        {"http://127.0.0.1%3a8787@127.0.0.2/x.msi", false},
        {"http://127.0.0.1:08787/x.msi", true},  // the same port, both agree
        {"http://127.0.0.1:8787:80/x.msi", false},
        {"http://127.0.0.1:65536/x.msi", false},
        {"http://127.0.0.1:/x.msi", false},
        {"http://127.0.0.2:8787/x.msi", false},
        {"http:/127.0.0.1:8787/x.msi", false},
        {"http://127.0.0.1 :8787/x.msi", false},
    };
    for (const auto& r : rows) EXPECT_EQ(checkPackageAddress(r.url, b).empty(), r.ok) << r.url;
    EXPECT_EQ(checkPackageAddress("https://veltrano.gg/descargas/ac/p.msi", "https://veltrano.gg/"), "");
    EXPECT_NE(checkPackageAddress("https://veltrano.gg/p.msi", "https://veltrano.gg#@evil"), "");
}

}  // namespace
}  // namespace vt
