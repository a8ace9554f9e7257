// The main process's end of the window link against a real child process over real pipes:
// tests/fixtures/uichild.cpp stands in for the window process and records what it reads.
#include "desktop/link/uiproc_windows.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

const char* const S1 = R"({"state":"pairing","pairCode":"ABC-123"})";
const char* const S2 = R"({"state":"active","pairCode":""})";

std::string stateLine(const char* s) { return std::string("in {\"op\":\"state\",\"state\":") + s + "}"; }

template <class P>
bool eventually(P pred) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// Runs `body`, ending the test program with a message if it has not returned within `limit`:
// a caller blocked on a pipe would otherwise hang the suite.
template <class F>
void withinOrDie(std::chrono::seconds limit, const char* what, F body) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread dog([&] {
        std::unique_lock lk(m);
        if (cv.wait_for(lk, limit, [&] { return done; })) return;
        std::fprintf(stderr, "%s: still blocked after %lld s\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
    });
    body();
    {
        std::lock_guard lk(m);
        done = true;
    }
    cv.notify_one();
    dog.join();
}

class uiProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // Wine reuses process ids: a folder of an earlier run may have the same name.
        static int n = 0;
        dir_ = std::wstring(tmp) + L"vt-uiproc-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++n);
        CreateDirectoryW(dir_.c_str(), nullptr);
        records_ = dir_ + L"\\child.log";
        DeleteFileW(records_.c_str());
        SetEnvironmentVariableW(L"VT_UICHILD_LOG", records_.c_str());
        for (const wchar_t* v :
             {L"VT_UICHILD_MODE", L"VT_UICHILD_SAY", L"VT_UICHILD_EXIT", L"VT_UICHILD_SHOWN", L"VT_UICHILD_READY"})
            SetEnvironmentVariableW(v, nullptr);
        setLogStderrSink([this](std::string_view line) {
            std::lock_guard lk(mu_);
            // Drop the date and time ("2026/12/19 14:03:07 ") and the line end.
            std::string m(line.substr(20));
            if (!m.empty() && m.back() == '\n') m.pop_back();
            logs_.push_back(m);
        });
    }
    void TearDown() override {
        for (auto& l : links_) {
            l->close();
            EXPECT_TRUE(eventually([&] { return !l->running(); })) << "the window process did not end";
        }
        setLogStderrSink({});
        DeleteFileW(records_.c_str());
        DeleteFileW((dir_ + L"\\say.txt").c_str());
        RemoveDirectoryW(dir_.c_str());
    }

    std::shared_ptr<uiProcess> link(bool debug = false, std::string base = "http://127.0.0.1:1",
                                    std::function<void(uiProcess&, const windowCmd&)> onCmd = {},
                                    uiProcess::limits lim = {}, uiProcess::foregroundGrant grant = {}) {
        auto holder = std::make_shared<std::weak_ptr<uiProcess>>();
        auto l = newUIProcess(
            std::move(base), debug,
            [this, holder, onCmd](const windowCmd& c) {
                {
                    std::lock_guard lk(mu_);
                    cmds_.push_back(c.json());
                }
                if (auto self = holder->lock(); self && onCmd) onCmd(*self, c);
            },
            [] { return result<std::wstring>(widen(VT_UICHILD)); }, lim, std::move(grant));
        *holder = l;
        links_.push_back(l);
        return l;
    }

    int pids() {
        int n = 0;
        for (auto& r : records()) n += r.starts_with("pid ");
        return n;
    }
    std::vector<std::string> records() {
        std::ifstream f(narrow(records_), std::ios::binary);
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    }
    // The records of the n-th child started (from 1), after its "pid" record.
    std::vector<std::string> childRecords(int nth) {
        std::vector<std::string> out;
        int seen = 0;
        for (auto& r : records()) {
            if (r.starts_with("pid ")) {
                ++seen;
                continue;
            }
            if (seen == nth && !r.starts_with("args ")) out.push_back(r);
        }
        return out;
    }
    bool hasRecord(const std::string& r) {
        for (auto& x : records())
            if (x == r) return true;
        return false;
    }
    DWORD childPid(int nth) {
        int seen = 0;
        for (auto& r : records())
            if (r.starts_with("pid ") && ++seen == nth) return std::stoul(r.substr(4));
        return 0;
    }
    void kill(DWORD pid, UINT code) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        ASSERT_TRUE(h);
        TerminateProcess(h, code);
        CloseHandle(h);
    }
    std::vector<std::string> logs() {
        std::lock_guard lk(mu_);
        return logs_;
    }
    std::vector<std::string> cmds() {
        std::lock_guard lk(mu_);
        return cmds_;
    }
    void writeFile(const std::wstring& path, const std::string& bytes) {
        std::ofstream f(narrow(path), std::ios::binary);
        f << bytes;
    }

    std::wstring dir_, records_;
    std::vector<std::shared_ptr<uiProcess>> links_;
    std::mutex mu_;
    std::vector<std::string> logs_, cmds_;
};

TEST_F(uiProcessTest, lifecycle) {
    auto l = link();
    l->push(S1);  // no window process yet: only stored
    EXPECT_FALSE(l->running());
    l->show();
    ASSERT_TRUE(eventually([&] { return hasRecord(stateLine(S1)); }));
    l->show();
    ASSERT_TRUE(eventually([&] { return hasRecord(R"(in {"op":"show"})"); }));
    l->push(S2);
    l->close();
    ASSERT_TRUE(eventually([&] { return hasRecord("eof"); }));
    ASSERT_TRUE(eventually([&] { return !l->running(); }));
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "args --ui|--api|http://127.0.0.1:1", "pid " + std::to_string(childPid(1)), stateLine(S1),
                             R"(in {"op":"show"})", stateLine(S2), R"(in {"op":"quit"})", "eof"}));
    // A window process that ends with 0 (as after the user closed the window) is not logged.
    EXPECT_EQ(logs(), std::vector<std::string>{});
    l->close();  // no window process: nothing
    EXPECT_EQ(records().size(), 7u);
}

TEST_F(uiProcessTest, commandLine) {
    struct row {
        bool debug;
        std::string base;
        const char* args;
    };
    const row rows[] = {
        {false, "https://veltrano.gg", "args --ui|--api|https://veltrano.gg"},
        {true, "http://127.0.0.1:8787/", "args --ui|--api|http://127.0.0.1:8787/|--debug-ui"},
        {false, R"(http://127.0.0.1:1/a b"c\)", R"(args --ui|--api|http://127.0.0.1:1/a b"c\)"},
    };
    for (const auto& r : rows) {
        DeleteFileW(records_.c_str());
        auto l = link(r.debug, r.base);
        l->show();
        ASSERT_TRUE(eventually([&] { return !records().empty(); }));
        EXPECT_EQ(records().front(), r.args);
        l->close();
        ASSERT_TRUE(eventually([&] { return !l->running(); }));
    }
}

TEST_F(uiProcessTest, aKilledWindowProcessIsLoggedOnceAndTheNextGetsTheLastStateFirst) {
    auto l = link();
    l->push(S1);
    l->show();
    ASSERT_TRUE(eventually([&] { return hasRecord(stateLine(S1)); }));
    kill(childPid(1), 7);
    ASSERT_TRUE(eventually([&] { return !l->running(); }));
    l->push(S2);
    l->show();
    ASSERT_TRUE(eventually([&] { return !childRecords(2).empty(); }));
    EXPECT_EQ(childRecords(2).front(), stateLine(S2));
    EXPECT_EQ(logs(), std::vector<std::string>{"ventana: el proceso terminó: código de salida 7"});
}

TEST_F(uiProcessTest, aWriteThatFailsIsLoggedAndItsStateGoesToTheNextProcess) {
    SetEnvironmentVariableW(L"VT_UICHILD_MODE", L"closein");
    SetEnvironmentVariableW(L"VT_UICHILD_READY", L"1");  // its page was up: its end is no failed start
    auto l = link();
    l->show();
    ASSERT_TRUE(eventually([&] { return hasRecord("closed"); }));
    l->push(S2);  // the child no longer reads: the write fails while the process is recorded
    ASSERT_TRUE(eventually([&] { return !logs().empty(); }));
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_TRUE(logs()[0].starts_with("ventana: no se pudo escribir al proceso de la ventana: ")) << logs()[0];
    kill(childPid(1), 0);
    ASSERT_TRUE(eventually([&] { return !l->running(); }));
    SetEnvironmentVariableW(L"VT_UICHILD_MODE", nullptr);
    l->show();
    ASSERT_TRUE(eventually([&] { return !childRecords(2).empty(); }));
    EXPECT_EQ(childRecords(2).front(), stateLine(S2));
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(uiProcessTest, aWindowProcessThatStopsReadingNeverBlocksTheCallersAndIsReplaced) {
    // Each bound on its own: too many unwritten bytes, and a write that does not complete.
    const uiProcess::limits rows[] = {{4u << 20, std::chrono::hours(1)},
                                      {std::size_t(1) << 40, std::chrono::steady_clock::duration::zero()}};
    const std::string pad(256 << 10, 'x');
    for (const auto& lim : rows) {
        DeleteFileW(records_.c_str());
        {
            std::lock_guard lk(mu_);
            logs_.clear();
        }
        SetEnvironmentVariableW(L"VT_UICHILD_MODE", L"noread");
        auto l = link(false, "http://127.0.0.1:1", {}, lim);
        l->show();
        ASSERT_TRUE(eventually([&] { return hasRecord("stuck"); }));
        std::string last;
        withinOrDie(std::chrono::seconds(150), "push", [&] {
            // 16 MiB of states: the 64 KiB pipe fills many times over.
            for (int i = 1; i <= 64; ++i)
                l->push(last = R"({"state":"active","pairCode":")" + std::to_string(i) + R"(","pad":")" + pad + "\"}");
            // The stall is seen on the next line once the writer is inside its write.
            eventually([&] {
                if (l->running()) l->push(last = S1);
                return !l->running();
            });
        });
        ASSERT_FALSE(l->running());
        ASSERT_TRUE(eventually([&] { return logs().size() == 2; }));
        EXPECT_EQ(logs(), (std::vector<std::string>{"ventana: el proceso no lee su entrada; se cierra",
                                                    "ventana: el proceso terminó: código de salida 1"}));
        SetEnvironmentVariableW(L"VT_UICHILD_MODE", nullptr);
        l->show();
        ASSERT_TRUE(eventually([&] { return !childRecords(2).empty(); }));
        EXPECT_EQ(childRecords(2).front(), stateLine(last.c_str()));
        l->close();
        ASSERT_TRUE(eventually([&] { return !l->running(); }));
    }
}

TEST_F(uiProcessTest, commandsReachTheHandlerWhichMayCallTheLink) {
    std::wstring say = dir_ + L"\\say.txt";
    // A line over 64 KiB is skipped with one log line; the lines after it still count.
    writeFile(say, "no es json\n{\"cmd\":\"\"}\n{\"cmd\":\"ready\"}\r\n{\"cmd\":\"copy\",\"text\":\"" +
                       std::string(70000, 'x') + "\"}\n{\"cmd\":\"openWeb\",\"text\":\"x\"}");
    SetEnvironmentVariableW(L"VT_UICHILD_SAY", say.c_str());
    // The handler runs on the reader task without the link's lock: it can push at once.
    auto l = link(false, "http://127.0.0.1:1", [](uiProcess& self, const windowCmd& c) {
        if (c.Cmd == "ready") self.push(S2);
    });
    l->show();
    ASSERT_TRUE(eventually([&] { return hasRecord(stateLine(S2)); }));
    // The last line has no LF: it counts once the stream ends, when the child has quit.
    l->close();
    ASSERT_TRUE(eventually([&] { return cmds().size() == 2; }));
    EXPECT_EQ(cmds(), (std::vector<std::string>{R"({"cmd":"ready","value":false,"text":""})",
                                                R"({"cmd":"openWeb","value":false,"text":"x"})"}));
    EXPECT_EQ(logs(), std::vector<std::string>{"ventana: línea de la ventana de más de 65536 bytes: se descarta"});
}

TEST_F(uiProcessTest, theWindowProcessMayTakeTheForegroundBeforeEachShow) {
    struct grant {
        unsigned long pid;
        int showsWritten;  // show lines the child had read when the grant came
    };
    std::mutex gm;
    std::vector<grant> grants;
    auto l = link(false, "http://127.0.0.1:1", {}, {}, [&](unsigned long pid) {
        int shows = 0;
        for (auto& r : records()) shows += r == R"(in {"op":"show"})";
        std::lock_guard lk(gm);
        grants.push_back({pid, shows});
    });
    l->show();  // starts the process, which shows itself
    ASSERT_TRUE(eventually([&] { return childPid(1) != 0; }));
    l->show();
    ASSERT_TRUE(eventually([&] { return hasRecord(R"(in {"op":"show"})"); }));
    l->show();
    ASSERT_TRUE(eventually([&] { return childRecords(1).size() == 2; }));
    std::lock_guard lk(gm);
    ASSERT_EQ(grants.size(), 3u);
    for (size_t i = 0; i < grants.size(); ++i) {
        EXPECT_EQ(grants[i].pid, childPid(1)) << i;
        // Each before its show line: none, none, one.
        EXPECT_EQ(grants[i].showsWritten, i < 2 ? 0 : 1) << i;
    }
}

TEST_F(uiProcessTest, aShowTheEndingWindowProcessDidNotHonourStartsAnother) {
    // The child ends right after reading the show line, as a window process does whose window
    // was just closed; it confirms the show only when it honoured it.
    SetEnvironmentVariableW(L"VT_UICHILD_MODE", L"showexit");
    for (bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmado" : "sin confirmar");
        DeleteFileW(records_.c_str());
        SetEnvironmentVariableW(L"VT_UICHILD_SHOWN", confirmed ? L"1" : nullptr);
        auto l = link();
        l->push(S1);
        l->show();
        ASSERT_TRUE(eventually([&] { return hasRecord(stateLine(S1)); }));
        l->push(S2);
        l->show();
        if (confirmed) {
            // Forgotten as after any end; nothing more starts.
            ASSERT_TRUE(eventually([&] { return !l->running(); }));
            EXPECT_EQ(pids(), 1);
        } else {
            // A new window process, which shows itself and gets the last state first.
            ASSERT_TRUE(eventually([&] { return !childRecords(2).empty(); }));
            EXPECT_EQ(childRecords(2), std::vector<std::string>{stateLine(S2)});
            EXPECT_TRUE(l->running());
            l->close();
            ASSERT_TRUE(eventually([&] { return !l->running(); }));
            EXPECT_EQ(pids(), 2);
        }
        EXPECT_EQ(childRecords(1),
                  (std::vector<std::string>{stateLine(S1), stateLine(S2), R"(in {"op":"show"})", "exit"}));
        EXPECT_EQ(logs(), std::vector<std::string>{});
    }
}

TEST_F(uiProcessTest, startFailuresAreLoggedAndTheNextShowTriesAgain) {
    int calls = 0;
    auto l = newUIProcess(
        "http://127.0.0.1:1", false, [](const windowCmd&) {},
        [&]() -> result<std::wstring> {
            if (++calls == 1) return fail("sin ruta");
            return dir_ + L"\\no-existe.exe";
        });
    l->push(S1);
    l->show();
    l->show();
    EXPECT_FALSE(l->running());
    auto got = logs();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "ventana: sin ruta");
    EXPECT_TRUE(got[1].starts_with("ventana: no se pudo abrir: ")) << got[1];
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST_F(uiProcessTest, aWindowProcessThatCannotShowThePageIsReportedOnceAndNotReplaced) {
    // How the child ends, and what the link makes of it.
    struct row {
        const char* name;
        bool ready;        // its page said "ready" first
        const char* mode;  // VT_UICHILD_MODE
        int killWith;      // exit status given from outside; -1: the link's close; -2: none
        std::string log;   // the one line, or none
        bool failed;
    };
    const row rows[] = {
        {"sale con 0 antes de la página", false, nullptr, 0, "ventana: el proceso terminó sin mostrar la página", true},
        {"falla de la vista antes de la página", false, nullptr, 1, "ventana: el proceso terminó: código de salida 1",
         true},
        {"falla de la vista con la página", true, nullptr, 1, "ventana: el proceso terminó: código de salida 1", true},
        {"terminado desde afuera con la página", true, nullptr, 3, "ventana: el proceso terminó: código de salida 3",
         false},
        {"sale con 0 con la página", true, nullptr, 0, "", false},
        {"el jugador la cierra antes de la página", false, "showexit", -2, "", false},
        {"cerrada por el programa", false, nullptr, -1, "", false},
        {"sin página en 1 s", false, nullptr, -2, "ventana: la página no cargó en 1 s; se cierra", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        DeleteFileW(records_.c_str());
        {
            std::lock_guard lk(mu_);
            logs_.clear();
        }
        SetEnvironmentVariableW(L"VT_UICHILD_READY", r.ready ? L"1" : nullptr);
        SetEnvironmentVariableW(L"VT_UICHILD_MODE", r.mode ? widen(r.mode).c_str() : nullptr);
        uiProcess::limits lim;
        lim.readyWait = 1s;
        auto l = link(false, "http://127.0.0.1:1", {}, lim);
        std::atomic<int> readies{0}, failures{0};
        l->setFailsafe([&] { ++readies; }, [&] { ++failures; });
        l->show();
        ASSERT_TRUE(eventually([&] { return childPid(1) != 0; }));
        if (r.ready) {
            ASSERT_TRUE(eventually([&] { return readies == 1; }));
        }
        // A show the process never confirms: only an end that is no failure starts another.
        l->show();
        ASSERT_TRUE(eventually([&] { return hasRecord(R"(in {"op":"show"})"); }));
        if (r.killWith >= 0) kill(childPid(1), static_cast<UINT>(r.killWith));
        if (r.killWith == -1) l->close();
        if (r.failed) {
            ASSERT_TRUE(eventually([&] { return failures == 1 && !l->running(); }));
            EXPECT_EQ(pids(), 1);
        } else if (r.killWith == -1) {
            ASSERT_TRUE(eventually([&] { return !l->running(); }));
            EXPECT_EQ(pids(), 1);
        } else {
            ASSERT_TRUE(eventually([&] { return pids() == 2; }));
            l->close();
            ASSERT_TRUE(eventually([&] { return !l->running(); }));
        }
        EXPECT_EQ(failures, r.failed ? 1 : 0);
        if (!r.ready) {
            EXPECT_EQ(readies, 0);
        }
        EXPECT_EQ(logs(), r.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.log});
    }
}

TEST_F(uiProcessTest, theFirstReadyOfEachWindowProcessIsReportedAndEveryReadyReachesTheHandler) {
    std::wstring say = dir_ + L"\\say.txt";
    writeFile(say, "{\"cmd\":\"ready\"}\n{\"cmd\":\"ready\"}\n");
    SetEnvironmentVariableW(L"VT_UICHILD_SAY", say.c_str());
    auto l = link();
    std::atomic<int> readies{0}, failures{0};
    l->setFailsafe([&] { ++readies; }, [&] { ++failures; });
    for (int nth = 1; nth <= 2; ++nth) {
        l->show();
        ASSERT_TRUE(eventually([&] { return cmds().size() == 2u * nth; }));
        EXPECT_EQ(readies, nth);
        kill(childPid(nth), 0);
        ASSERT_TRUE(eventually([&] { return !l->running(); }));
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(uiProcessTest, aStartThatFailsIsReportedToo) {
    auto l = newUIProcess(
        "http://127.0.0.1:1", false, [](const windowCmd&) {}, [] { return result<std::wstring>(fail("sin ruta")); });
    int failures = 0;
    l->setFailsafe({}, [&] { ++failures; });
    l->show();
    EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace vt
