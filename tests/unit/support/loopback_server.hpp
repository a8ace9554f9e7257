#pragma once
// A small HTTP server on loopback inside a test process: one request per connection, each
// served on a task of its own by a responder that writes raw bytes to the socket.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace vt {

struct seenRequest {
    std::string head;
    std::string body;
};

// Serves one request per connection with `respond`, which writes raw bytes to the socket.
class loopbackServer {
public:
    using responder = std::function<void(SOCKET, const seenRequest&)>;
    explicit loopbackServer(responder r) : respond_(std::move(r)) {
        WSADATA wd;
        WSAStartup(MAKEWORD(2, 2), &wd);
        listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(listen_, 16);
        int len = sizeof(a);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // Waits for the connections still being served (their responders must end by themselves).
    ~loopbackServer() {
        stop_ = true;
        closesocket(listen_);
        thread_.join();
        std::unique_lock lk(mu_);
        idle_.wait(lk, [this] { return active_ == 0; });
    }
    std::string url(const std::string& path = "/x") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<seenRequest> seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }
    // Each connection ends with a reset (RST) after its answer instead of a close.
    void resetConnections() { reset_ = true; }

private:
    void loop() {
        while (!stop_) {
            SOCKET s = accept(listen_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            {
                std::lock_guard lk(mu_);
                ++active_;
            }
            startDetached([this, s] {
                serve(s);
                std::lock_guard lk(mu_);
                if (--active_ == 0) idle_.notify_all();
            });
        }
    }
    void serve(SOCKET s) {
        std::string data;
        char buf[4096];
        size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            int n = recv(s, buf, sizeof(buf), 0);
            if (n <= 0) return (void)closesocket(s);
            data.append(buf, static_cast<size_t>(n));
        }
        seenRequest rq{data.substr(0, headEnd), data.substr(headEnd + 4)};
        size_t want = 0;
        auto cl = rq.head.find("Content-Length: ");
        if (cl != std::string::npos) want = std::stoul(rq.head.substr(cl + 16));
        while (rq.body.size() < want) {
            int n = recv(s, buf, sizeof(buf), 0);
            if (n <= 0) break;
            rq.body.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lk(mu_);
            seen_.push_back(rq);
        }
        respond_(s, rq);
        if (reset_) {
            linger l{1, 0};  // closesocket then sends a reset, not a close
            setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        } else {
            shutdown(s, SD_BOTH);
        }
        closesocket(s);
    }

    responder respond_;
    SOCKET listen_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_{false};
    std::thread thread_;
    std::mutex mu_;  // guards seen_ and active_
    std::condition_variable idle_;
    std::vector<seenRequest> seen_;
    int active_ = 0;
};

}  // namespace vt
