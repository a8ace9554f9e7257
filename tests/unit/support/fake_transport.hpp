/*
 * Stands in for the network: post() records the request, checks for cancellation, and then hands
 * the request to the test's `answer`. Tests set `answer` before the first post and read the
 * recorded requests through sent().
 */
#pragma once
// A scripted HTTP transport for unit tests: each exchange is answered by `answer`, and every
// request is recorded.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api/api.hpp"

namespace vt::testing {

struct recordedRequest {
    std::string url;
    std::vector<httpHeader> headers;
    std::string body;
    std::size_t maxBody = 0;

    [[nodiscard]] std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (h.name == name) return h.value;
        return "<none>";
    }
    [[nodiscard]] std::string path() const {
        auto p = url.find("/webhooks/ac/client");
        // 19 is the length of the searched text, so ".../webhooks/ac/client/x" yields "/x".
        return p == std::string::npos ? url : url.substr(p + 19);
    }
};

class fakeTransport : public httpTransport {
public:
    using handler = std::function<result<httpResponse>(const recordedRequest&)>;
    handler answer;

    result<httpResponse> post(const ctx& c, const std::string& url, const std::vector<httpHeader>& headers,
                              const std::string& body, std::size_t maxBody) override {
        recordedRequest r{url, headers, body, maxBody};
        {
            // The lock ends before `answer` runs, so a handler may call sent() itself.
            std::lock_guard lk(mu);
            requests.push_back(r);
        }
        // A cancelled request is still recorded, but `answer` is not called.
        if (c.cancelled()) return fail(errCanceled);
        return answer(r);
    }

    std::vector<recordedRequest> sent() {
        std::lock_guard lk(mu);
        return requests;
    }

    std::mutex mu;
    std::vector<recordedRequest> requests;
};

inline result<httpResponse> reply(int status, std::string body = {}) { return httpResponse{status, std::move(body)}; }

}  // namespace vt::testing
