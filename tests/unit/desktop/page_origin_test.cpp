// Which URLs count as the page's own: the rule behind every navigation the window host lets
// through and every web message it accepts.
#include "desktop/window/page_origin.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

TEST(onPageOrigin, onlyThePagesOwnOriginPasses) {
    struct row {
        const char* url;
        bool own;
    } rows[] = {
        {"https://app.veltrano.localhost/", true},
        {"https://app.veltrano.localhost/index.html", true},
        {"https://app.veltrano.localhost/index.html?x=1#top", true},
        {"https://app.veltrano.localhost", true},
        {"https://app.veltrano.localhost?q", true},
        {"https://app.veltrano.localhost#f", true},
        {"HTTPS://APP.Veltrano.LOCALHOST/index.html", true},
        {"https://app.veltrano.localhost:443/index.html", true},
        // Look-alikes: a longer host, user information, another port, a trailing dot.
        {"https://app.veltrano.localhost.evil/", false},
        {"https://app.veltrano.localhost.evil.com/index.html", false},
        {"https://app.veltrano.localhost@evil.example/", false},
        {"https://evil.example@app.veltrano.localhost/", false},
        {"https://app.veltrano.localhost:8443/", false},
        {"https://app.veltrano.localhost:/", false},
        {"https://app.veltrano.localhost./", false},
        {"https://xapp.veltrano.localhost/", false},
        {"https://veltrano.localhost/", false},
        {"https://evil.example/?https://app.veltrano.localhost/", false},
        {"https://evil.example/https://app.veltrano.localhost/", false},
        // Not canonical: the web view never reports these for its own documents.
        {"https://app.veltrano.localhost\\@evil.example/", false},
        {"https://app%2Eveltrano.localhost/", false},
        {"https:app.veltrano.localhost/", false},
        {"https:/app.veltrano.localhost/", false},
        // Other schemes, the same host included.
        {"http://app.veltrano.localhost/", false},
        {"wss://app.veltrano.localhost/", false},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"data:text/html,<script>chrome.webview.postMessage('x')</script>", false},
        {"blob:https://app.veltrano.localhost/0b6c5d1e-3f3a-4a57-9d55-0c1f0e0a9b10", false},
        {"javascript:alert(1)", false},
        {"file:///C:/Users/p/Downloads/x.html", false},
        {"https://veltrano.gg/", false},
        {"", false},
        {"https://", false},
        {"https:///", false},
    };
    for (const auto& r : rows) EXPECT_EQ(onPageOrigin(r.url), r.own) << r.url;
}

TEST(urlForLog, cutShortOnACharacterAndPrintable) {
    EXPECT_EQ(urlForLog("about:blank"), "about:blank");
    EXPECT_EQ(urlForLog(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(urlForLog(std::string(81, 'a')), std::string(80, 'a') + "…");
    // Never half a character, never a line break of its own.
    EXPECT_EQ(urlForLog("data:ñññ", 6), "data:ñ…");
    EXPECT_EQ(urlForLog("data:a\r\nb\x01"), "data:a  b ");
}

}  // namespace
}  // namespace vt
