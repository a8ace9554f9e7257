#include <gtest/gtest.h>

#include <thread>

#include "base/ctx.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(Ctx, CancelReachesChildrenAndEndsWaits) {
    auto [parent, cancelParent] = ctx::withCancel(ctx::background());
    auto [child, cancelChild] = ctx::withCancel(parent);
    EXPECT_TRUE(child.sleepFor(1ms));
    std::thread t([cancel = cancelParent] {
        std::this_thread::sleep_for(50ms);
        cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleepCtx(child, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    t.join();
    EXPECT_TRUE(child.err().is(errCanceled));
    int called = 0;
    auto reg = child.onCancel([&] { ++called; });  // already cancelled: runs at once
    EXPECT_EQ(called, 1);
    cancelChild();  // harmless a second time
}

TEST(Ctx, CancellingAChildLeavesTheParent) {
    auto root = ctx::background();
    auto [child, cancel] = ctx::withCancel(root);
    cancel();
    EXPECT_TRUE(child.cancelled());
    EXPECT_FALSE(root.cancelled());
}

TEST(Errors, IdentityThroughWrapping) {
    error fixed = error::make("fijo");
    error wrapped = error::wrap("contexto", fixed);
    EXPECT_EQ(wrapped.message(), "contexto: fijo");
    EXPECT_TRUE(wrapped.is(fixed));
    EXPECT_FALSE(error::make("fijo").is(fixed));
    EXPECT_FALSE(error().is(fixed));
}

TEST(Text, QueryEscapeAndHex) {
    EXPECT_EQ(queryEscape("A B&C/D=é~_.-"), "A+B%26C%2FD%3D%C3%A9~_.-");
    EXPECT_EQ(hexLower(std::string_view("\x12\xab", 2)), "12ab");
    EXPECT_EQ(narrow(widen("Vinculá · ✓ 𝄞")), "Vinculá · ✓ 𝄞");
    EXPECT_EQ(trimSpace(" \r\n tok \t\n"), "tok");
}

TEST(JSON, WriterEscapesLikeTheService) {
    EXPECT_EQ(jsonQuote("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")");
    EXPECT_EQ(jsonQuote("\u2028\u2029\b\f\x1f"), R"("\u2028\u2029\b\f\u001f")");
    EXPECT_EQ(jsonQuote("ñ·…"), "\"ñ·…\"");
    jsonWriter w;
    w.beginObject()
        .member("a", true)
        .key("b")
        .beginArray()
        .integer(-1)
        .uinteger(2)
        .endArray()
        .member("c", "x")
        .endObject();
    EXPECT_EQ(w.text(), R"({"a":true,"b":[-1,2],"c":"x"})");
}

TEST(Log, EveryMessageIsOneLine) {
    std::vector<std::string> lines;
    setLogStderrSink([&](std::string_view l) { lines.emplace_back(l); });
    logLine("HTTP 400 x: primera\r\n2026/01/01 00:00:00 falsa\n");
    logf("estado: %s", "Activo");
    setLogStderrSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "HTTP 400 x: primera  2026/01/01 00:00:00 falsa\n");
    EXPECT_EQ(lines[1].substr(20), "estado: Activo\n");
    EXPECT_EQ(lines[1][4], '/');
    EXPECT_EQ(lines[1][19], ' ');
}

}  // namespace
}  // namespace vt
