#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/ctx.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/serial.hpp"
#include "base/sync_windows.hpp"
#include "base/thread.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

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

// The two sleeps the agent may be given behave alike: the whole pause when nothing cancels,
// false at once for a token already cancelled, and a cancellation from another task ends a
// long pause at once.
TEST(Ctx, BothSleepsEndOnTheirTimeOrTheCancellation) {
    using sleepFn = bool (*)(const ctx&, duration);
    const std::pair<const char*, sleepFn> sleeps[] = {{"sleepCtx", sleepCtx}, {"sleepCtxSRW", sleepCtxSRW}};
    for (const auto& [name, sleep] : sleeps) {
        SCOPED_TRACE(name);
        auto [c, cancel] = ctx::withCancel(ctx::background());
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(sleep(c, 20ms));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
        std::thread t([stop = cancel] {
            std::this_thread::sleep_for(50ms);
            stop();
        });
        start = std::chrono::steady_clock::now();
        EXPECT_FALSE(sleep(c, 120s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        t.join();
        EXPECT_FALSE(sleep(c, 120s));  // already cancelled
    }
}

TEST(Ctx, CancellingAChildLeavesTheParent) {
    auto root = ctx::background();
    auto [child, cancel] = ctx::withCancel(root);
    cancel();
    EXPECT_TRUE(child.cancelled());
    EXPECT_FALSE(root.cancelled());
}

// A callback that holds the last reference to a child of the same parent: dropping the
// registration destroys the callback, the child and the child's own link to the parent. That
// must not take the parent's lock twice on one thread. Run on a thread of its own, so that a
// deadlock fails the test instead of hanging it.
TEST(Ctx, DroppingACallbackThatHoldsTheLastChildOfTheSameParent) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    startDetached([done] {
        auto [parent, cancelParent] = ctx::withCancel(ctx::background());
        {
            auto child = ctx::withCancel(parent);
            auto reg = parent.onCancel([held = std::move(child)] { (void)held; });
        }  // reg goes first: its callback holds the child's only references
        cancelParent();
        done->set_value();
    });
    ASSERT_EQ(finished.wait_for(20s), std::future_status::ready)
        << "dropping the registration did not return within 20 s (deadlock)";
}

// Children made on several threads while another thread cancels their parent: whichever
// comes first, every child ends cancelled and nothing is used by two threads at once.
TEST(Ctx, ChildrenMadeWhileTheParentIsCancelledAllEndCancelled) {
    constexpr int rounds = 200, threads = 4, perThread = 50;
    for (int round = 0; round < rounds; ++round) {
        auto [parent, cancelParent] = ctx::withCancel(ctx::background());
        std::vector<std::vector<std::pair<ctx, std::function<void()>>>> made(threads);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> makers;
        for (int t = 0; t < threads; ++t) {
            makers.emplace_back([&, t, p = parent] {
                ++ready;
                while (!go) std::this_thread::yield();
                for (int i = 0; i < perThread; ++i) {
                    made[static_cast<size_t>(t)].push_back(ctx::withCancel(p));
                    // Some children are cancelled by their own operation too, racing the parent.
                    if (i % 7 == 0) made[static_cast<size_t>(t)].back().second();
                }
            });
        }
        while (ready < threads) std::this_thread::yield();
        go = true;
        for (int spin = 0; spin < round % 50; ++spin) std::this_thread::yield();
        cancelParent();
        for (auto& m : makers) m.join();
        for (auto& list : made)
            for (auto& [child, cancel] : list) {
                ASSERT_TRUE(child.cancelled()) << "round " << round;
                ASSERT_FALSE(child.sleepFor(1h));
                cancel();
            }
    }
}

TEST(WriteAll, EveryByteArrivesInOrderOrTheSystemErrorComesBack) {
    HANDLE rd = nullptr, wr = nullptr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 4096));  // far smaller than what is written
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    std::string got;
    std::thread reader([&] {
        char buf[1500];
        DWORD n = 0;
        while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    });
    EXPECT_EQ(writeAll(wr, data), 0u);
    CloseHandle(wr);
    reader.join();
    CloseHandle(rd);
    EXPECT_TRUE(got == data) << got.size() << " bytes read";
    // A handle without write access: the system's code, nothing written.
    wchar_t dir[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    std::wstring path = std::wstring(dir) + L"vt-writeall-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(writeAll(f, "x"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(writeAll(f, ""), 0u);
    CloseHandle(f);
    DeleteFileW(path.c_str());
}

TEST(Errors, IdentityThroughWrapping) {
    error fixed = error::make("fijo");
    error wrapped = error::wrap("contexto", fixed);
    EXPECT_EQ(wrapped.message(), "contexto: fijo");
    EXPECT_TRUE(wrapped.is(fixed));
    EXPECT_FALSE(error::make("fijo").is(fixed));
    EXPECT_FALSE(error().is(fixed));
}

// The kind is the error's own, else the nearest one set along its causes; a real cause and a
// kind live side by side.
TEST(Errors, KindBesideACause) {
    error cause = error::make("sin ruta", errorKind::unreachable);
    error plain = error::make("local");
    error both = error::withCause("ilegible", plain, errorKind::server);
    EXPECT_TRUE(both.is(plain));
    EXPECT_EQ(both.message(), "ilegible");
    EXPECT_EQ(both.kind(), errorKind::server);
    EXPECT_EQ(error::withCause("otra", cause, errorKind::secure).kind(), errorKind::secure);
    EXPECT_EQ(error::wrap("contexto", cause).kind(), errorKind::unreachable);
    EXPECT_EQ(error::wrap("afuera", error::wrap("adentro", cause)).kind(), errorKind::unreachable);
    EXPECT_EQ(error::withCause("x", cause).kind(), errorKind::unreachable);
    EXPECT_EQ(plain.kind(), errorKind::other);
    EXPECT_EQ(error().kind(), errorKind::none);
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

// A text is JSON only when it is one JSON value and nothing else: bytes after the value, a
// NUL byte included (the JSON library takes it for the end of its input), make it invalid.
TEST(JSON, ReadsExactlyOneValueAndNothingAfterIt) {
    using namespace std::string_literals;
    struct tc {
        std::string in;
        bool ok;
    };
    const tc cases[] = {
        {R"({"status":"ok"})", true},
        {" \t\r\n{\"status\":\"ok\"} \r\n", true},  // blanks around the value
        {"null", true},
        {R"({"a":"x\u0000y"})", true},  // an escaped NUL inside a string is text
        {"{\"status\":\"ok\"}\0{"s, false},
        {"{\"cmd\":\"ready\"}\0garbage"s, false},
        {"0\0\"\n{\"op\":\"quit\"}"s, false},
        {"{}\0"s, false},
        {"\0{}"s, false},
        {"null\0"s, false},
        {"{\"a\":\"x\0y\"}"s, false},  // a raw NUL inside a string
        {R"({"a":1} x)", false},
        {R"({"a":1}{})", false},
        {R"([1]])", false},
        {"", false},
        {" ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(acceptJSON(c.in), c.ok);
        auto v = parseJSON(c.in);
        EXPECT_EQ(v.has_value(), c.ok);
        if (!v) {
            EXPECT_EQ(v.error().message(), "JSON inválido");
        }
        EXPECT_EQ(parseOrderedJSON(c.in).has_value(), c.ok);
    }
    auto v = parseJSON(R"({"a":"x\u0000y"})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"].get<std::string>(), "x\0y"s);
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
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 19;
    t.tm_hour = 14;
    EXPECT_EQ(formatLogLine("[ventana] ", t, "listo\r\n\r"), "[ventana] 2026/12/19 14:00:00 listo\n");
}

// Whatever reaches the log is one printable line: no control of C0 or C1, no DEL, no line or
// paragraph separator, no byte that is not UTF-8; accents and other text stay as they are.
TEST(Log, ControlsAndInvalidBytesBecomeHarmless) {
    struct tc {
        const char* name;
        std::string in, out;
    };
    const tc cases[] = {
        {"NUL", std::string("a\0b", 3), "a b"},
        {"escape sequence", "a\x1b[2J\x1b]0;x\x07|b", "a [2J ]0;x |b"},
        {"tab and vertical tab", "a\tb\vc\fd", "a b c d"},
        {"DEL", "a\x7f|b", "a |b"},
        {"NEL U+0085", "a\u0085b", "a b"},
        {"CSI U+009B", "a\u009b[31m", "a [31m"},
        {"line separator", "a\u2028b\u2029c", "a b c"},
        {"accents", "vinculación: ñandú, pingüino ¿listo? €", "vinculación: ñandú, pingüino ¿listo? €"},
        {"other scripts kept", "✓ 𝄞 \u00a0", "✓ 𝄞 \u00a0"},
        {"lone C1 byte", "a\x85|b", "a\uFFFD|b"},
        {"cut sequence", "a\xc3", "a\uFFFD"},
        {"overlong NUL", "a\xc0\x80|b", "a\uFFFD\uFFFD|b"},
        {"encoded surrogate", "a\xed\xa0\x80", "a\uFFFD\uFFFD\uFFFD"},
        {"inner line ends", "uno\r\ndos\n", "uno  dos"},
        {"final CR LF", "a\r\n", "a"},
        {"final LF twice", "a\n\n", "a"},
        {"final CR", "a\r", "a"},
        {"final LF CR", "a\n\r", "a"},
        {"line ends only", "\r\n\n", ""},
    };
    std::vector<std::string> lines;
    setLogStderrSink([&](std::string_view l) { lines.emplace_back(l); });
    for (const auto& c : cases) logLine(c.in);
    setLogStderrSink({});
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(lines[i].substr(20), cases[i].out + "\n");
    }
}

// Every detached start runs, also a task so short that it ends while its creator is still in
// the start call (std::thread's detach lost one of these every 2 to 20 starts under Wine).
TEST(startDetached, everyShortTaskRuns) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    for (int i = 1; i <= 2000; ++i) {
        startDetached([ran] { ran->fetch_add(1); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ran->load() < i && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(ran->load(), i) << "the task of start " << i << " never ran";
    }
}

// Jobs posted from several tasks run one at a time, each task's in its order; a job that
// throws is logged and the rest still run; no task is left once the queue is empty, and a
// later post starts one again.
TEST(serialTasks, inOrderOneAtATimeAndNothingLeftWhenIdle) {
    std::vector<std::string> lines;
    std::mutex linesMu;
    setLogStderrSink([&](std::string_view l) {
        std::lock_guard lk(linesMu);
        lines.emplace_back(l);
    });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        serialTasks tasks("prueba");
        std::mutex mu;
        std::vector<std::pair<int, int>> ran;  // (poster, sequence)
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        constexpr int posters = 4, each = 200;
        std::vector<std::thread> ts;
        for (int p = 0; p < posters; ++p) {
            ts.emplace_back([&, p] {
                for (int i = 0; i < each; ++i) {
                    if (i == 100 && p == 0) tasks.post([] { throw std::runtime_error("a propósito"); });
                    tasks.post([&, p, i] {
                        if (inside.fetch_add(1) != 0) overlapped = true;
                        {
                            std::lock_guard lk(mu);
                            ran.emplace_back(p, i);
                        }
                        inside.fetch_sub(1);
                    });
                }
            });
        }
        for (auto& t : ts) t.join();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!tasks.idle() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(tasks.idle());
        EXPECT_FALSE(overlapped);
        std::lock_guard lk(mu);
        ASSERT_EQ(ran.size(), std::size_t(posters * each));
        std::vector<int> next(posters, 0);
        for (const auto& [p, i] : ran) EXPECT_EQ(i, next[p]++) << "poster " << p;
    }
    setLogStderrSink({});
    std::lock_guard lk(linesMu);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "prueba: error interno: a propósito\n");
}

}  // namespace
}  // namespace vt
