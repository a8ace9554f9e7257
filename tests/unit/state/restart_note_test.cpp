// The restart note's file in a real state folder: written, then taken once, and only while it
// is fresh and valid; whatever is taken, good or not, is gone from the folder afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "inspect/test_util.hpp"
#include "state/restart_note.hpp"
#include "state/statedir.hpp"

namespace vt {
namespace {

// LOCALAPPDATA pointed at `dir` while it lives, and the state folder made there removed.
class localAppData {
public:
    explicit localAppData(const std::string& dir) : dir_(dir) {
        wchar_t buf[32768];
        const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
        if (n > 0 && n < 32768) old_ = std::wstring(buf, n);
        SetEnvironmentVariableW(L"LOCALAPPDATA", widen(dir).c_str());
    }
    ~localAppData() {
        RemoveDirectoryW(widen(dir_ + "\\VeltranoAC").c_str());
        SetEnvironmentVariableW(L"LOCALAPPDATA", old_ ? old_->c_str() : nullptr);
    }

private:
    std::string dir_;
    std::optional<std::wstring> old_;
};

TEST(RestartNote, TakenOnceAndOnlyWhenFreshAndValid) {
    testing::tempDir t;
    const localAppData env(t.path());
    auto path = restartNotePath();
    ASSERT_TRUE(path) << path.error().message();
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const restartNote good{
        .webBase = "http://127.0.0.1:8787", .console = false, .at = now, .window = noteWindow::behind};
    auto noteAt = [&](std::int64_t at) {
        restartNote n = good;
        n.at = at;
        return encodeRestartNote(n);
    };
    struct tc {
        const char* name;
        std::optional<std::string> file;  // none: no note at all
        bool taken;
        const char* logged;  // the log line's start, for a note dropped
    };
    const tc cases[] = {
        {"vigente", noteAt(now - 30), true, nullptr},
        {"vencida", noteAt(now - restartNoteLife - 5), false, "instalador: nota de reinicio vencida"},
        {"del futuro", noteAt(now + 3600), false, "instalador: nota de reinicio vencida"},
        {"no es JSON", std::string("{\"api\":"), false, "instalador: nota de reinicio no válida"},
        {"sin nota", std::nullopt, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::logCapture log;
        if (c.file) {
            ASSERT_TRUE(testing::writeFile(*path, *c.file));
        }
        const auto n = takeRestartNote();
        EXPECT_EQ(n.has_value(), c.taken);
        if (n) {
            EXPECT_EQ(n->webBase, good.webBase);
            EXPECT_EQ(n->window, noteWindow::behind);
        }
        EXPECT_EQ(testing::readFile(*path), "<missing>");
        const auto lines = log.lines();
        const bool said = c.logged && lines.size() == 1 && lines[0].find(c.logged) != std::string::npos;
        EXPECT_TRUE(c.logged ? said : lines.empty()) << (lines.empty() ? "" : lines[0]);
        EXPECT_FALSE(takeRestartNote());  // taken at most once
    }

    // What the client writes is what the installer takes.
    ASSERT_FALSE(writeRestartNote(good));
    const auto back = takeRestartNote();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->webBase, good.webBase);
    EXPECT_EQ(back->at, good.at);
    EXPECT_EQ(back->window, good.window);
}

}  // namespace
}  // namespace vt
