// The log on the real system under Wine (rotation, the line format, the state folder's file, a
// second process appending to the same file), the console's status lines and the licence
// notices written out.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "agent/status.hpp"
#include "app/log_windows.hpp"
#include "app/logui.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "resources/notices.hpp"
#include "support/child_process.hpp"
#include "support/temp_state.hpp"

namespace fs = std::filesystem;

namespace vt {
namespace {

using testing::envVar;
using testing::readAll;
using testing::tempDir;
using testing::writeAll;

// --- child processes ------------------------------------------------------------------

const bool childRan = runChildModeIfAsked([](const std::wstring& arg) -> int {
    // The argument is "log:" plus the log's path, so the parent test chooses the file. The exit
    // codes tell failures apart: 4 for a mode this program does not know, 3 when the log file
    // could not be set up, 0 once all lines are logged.
    if (!arg.starts_with(L"log:")) return 4;
    if (!setupLogFile(narrow(arg.substr(4)))) return 3;
    // Drops the stderr copy of each line, so the child's 300 lines do not mix with the test
    // program's own output.
    setLogStderrSink([](std::string_view) {});
    for (int i = 0; i < 300; ++i) logf("hijo %d", i);
    return 0;
});
// --- log ---------------------------------------------------------------------------------

// Routes the logger to a file for one test and back to nothing afterwards.
class logCapture {
public:
    logCapture() {
        setLogStderrSink([](std::string_view) {});
    }
    // Declare it after the tempDir: locals are destroyed in reverse order, so the log is closed
    // while the folder object still exists. The sinks and the prefix are process-wide and would
    // otherwise carry over into the next test.
    ~logCapture() {
        setLogFileSink(nullptr);  // closes the file
        setLogStderrSink(nullptr);
        setLogPrefix("");
    }
};

// The prefix is optional and comes before the date. The dot matches neither CR nor LF, so a line
// with a stray CR fails the match.
const std::regex lineFormat(R"(^(\[ventana\] )?\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*$)");

// The final LF adds no empty entry, and a last line without LF still counts. A CR is kept in the
// line, where lineFormat can catch it.
std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(Log, RotatesOnlyAboveOneMebibyte) {
    struct tc {
        std::uint64_t size;
        bool rotated;
    };
    // The limit itself is still allowed: a file of exactly maxLogBytes is appended to, and one
    // byte more rotates it.
    const tc cases[] = {{0, false}, {maxLogBytes - 1, false}, {maxLogBytes, false}, {maxLogBytes + 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        tempDir t;
        logCapture cap;
        fs::path log = t.path(L"vtclient.log");
        std::string before(c.size, 'a');
        writeAll(log, before);
        writeAll(t.path(L"vtclient.log.old"), "anterior");
        // The size is judged here, before anything is logged. The line that follows takes the
        // maxLogBytes file over the limit without rotating it.
        ASSERT_TRUE(setupLogFile(t.str(L"vtclient.log")));
        logLine("después");
        setLogFileSink(nullptr);
        std::string now = readAll(log);
        if (c.rotated) {
            EXPECT_EQ(readAll(t.path(L"vtclient.log.old")), before);  // the earlier .old is replaced
            EXPECT_EQ(linesOf(now).size(), 1u);
        } else {
            EXPECT_EQ(readAll(t.path(L"vtclient.log.old")), "anterior");
            // The old content has no line end, so the new line joins on to the run of 'a'. That is
            // why the start is compared rather than the lines counted.
            ASSERT_GT(now.size(), before.size());
            EXPECT_EQ(now.substr(0, before.size()), before);  // appended to
        }
        EXPECT_TRUE(now.ends_with(" después\n"));
    }
}

TEST(Log, RotateLogAloneLeavesMissingAndSmallFiles) {
    tempDir t;
    // With no file there is nothing to move, and that is reported as false, the same as "not
    // rotated".
    EXPECT_FALSE(rotateLog(t.str(L"vtclient.log")));
    writeAll(t.path(L"vtclient.log"), std::string(maxLogBytes + 1, 'x'));
    EXPECT_TRUE(rotateLog(t.str(L"vtclient.log")));
    EXPECT_FALSE(fs::exists(t.path(L"vtclient.log")));
    EXPECT_EQ(fs::file_size(t.path(L"vtclient.log.old")), maxLogBytes + 1);
}

TEST(Log, LinesHaveThePrefixDateTimeAndOneLineEnd) {
    tempDir t;
    logCapture cap;
    ASSERT_TRUE(setupLogFile(t.str(L"vtclient.log")));
    logLine("uno");
    // A message that brings its own LF must not get a second one: the count of 3 below would
    // become 4 with an empty line.
    logLine("dos\n");
    setLogPrefix("[ventana] ");
    logf("tres %d %s", 3, "ñ");
    setLogFileSink(nullptr);
    std::string text = readAll(t.path(L"vtclient.log"));
    auto lines = linesOf(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, lineFormat)) << l;
    EXPECT_TRUE(lines[0].ends_with(" uno"));
    EXPECT_TRUE(lines[1].ends_with(" dos"));
    EXPECT_EQ(lines[2].rfind("[ventana] ", 0), 0u);
    EXPECT_TRUE(lines[2].ends_with(" tres 3 ñ"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Log, SetupLogWritesVtclientLogInTheStateFolder) {
    tempDir t;
    logCapture cap;
    // The state folder is found through LOCALAPPDATA. The VeltranoAC folder does not exist in the
    // fresh directory, so setupLog has to create it.
    envVar env(L"LOCALAPPDATA", t.path().c_str());
    setupLog();
    logLine("arranque");
    setLogFileSink(nullptr);
    EXPECT_TRUE(readAll(t.path(L"VeltranoAC\\vtclient.log")).ends_with(" arranque\n"));
}

TEST(Log, WithoutStateFolderLogsGoToStderrOnly) {
    logCapture cap;
    std::string seen;
    setLogStderrSink([&](std::string_view l) { seen += l; });
    envVar env(L"LOCALAPPDATA", L"");
    setupLog();
    logLine("solo stderr");
    EXPECT_TRUE(seen.ends_with(" solo stderr\n"));
}

// Both processes hold the file open and their lines may interleave in any order, so the test
// counts them by word. A torn or overwritten line would break the format or the total of 600. At
// about 30 bytes a line the file stays near 18 KB, far from rotation.
TEST(Log, TwoProcessesAppendWholeLinesToTheSameFile) {
    tempDir t;
    logCapture cap;
    std::string path = t.str(L"vtclient.log");
    ASSERT_TRUE(setupLogFile(path));
    ASSERT_FALSE(childRan);
    HANDLE child = startChild(L"log:" + widen(path));
    ASSERT_TRUE(child);
    for (int i = 0; i < 300; ++i) logf("padre %d", i);
    // Wait before reading, or the child's last lines could be missing from the count.
    EXPECT_EQ(waitChild(child), 0u);
    setLogFileSink(nullptr);
    auto lines = linesOf(readAll(t.path(L"vtclient.log")));
    ASSERT_EQ(lines.size(), 600u);
    int parent = 0, kid = 0;
    for (const auto& l : lines) {
        ASSERT_TRUE(std::regex_match(l, lineFormat)) << l;
        if (l.find(" padre ") != std::string::npos) ++parent;
        if (l.find(" hijo ") != std::string::npos) ++kid;
    }
    EXPECT_EQ(parent, 300);
    EXPECT_EQ(kid, 300);
}

TEST(Log, TheOtherProcessCanRotateWhileThisOneHoldsTheFile) {
    tempDir t;
    logCapture cap;
    std::string path = t.str(L"vtclient.log");
    ASSERT_TRUE(setupLogFile(path));
    // The 20 characters of date and time and the LF come on top of the text, so this one line puts
    // the file 21 bytes over the limit.
    logLine(std::string(maxLogBytes, 'x'));
    // What a second process's start-up does while this one keeps appending.
    EXPECT_TRUE(rotateLog(path));
    // The open handle follows the renamed file, so this line lands in the .old file and no new
    // vtclient.log appears until someone opens the log again.
    logLine("sigue");
    setLogFileSink(nullptr);
    EXPECT_FALSE(fs::exists(t.path(L"vtclient.log")));
    EXPECT_TRUE(readAll(t.path(L"vtclient.log.old")).ends_with(" sigue\n"));
}

// --- system error texts -----------------------------------------------------------------

TEST(SystemErrorText, SpanishTextAndCode) {
    struct tc {
        unsigned long code;
        const char* text;
    };
    // Small codes are shown in decimal, the ones with the top bit set in hexadecimal. 4242 and
    // 0xC0000005 stand for codes without a text of their own, in each of the two forms.
    const tc cases[] = {
        {2, "no se encontró el archivo (error 2)"},
        {5, "acceso denegado (error 5)"},
        {13, "datos no válidos (error 13)"},
        {32, "el archivo está en uso por otro proceso (error 32)"},
        {112, "el disco está lleno (error 112)"},
        {183, "ya existe (error 183)"},
        {740, "la operación requiere permisos de administrador (error 740)"},
        {1060, "el servicio no existe (error 1060)"},
        {1062, "el servicio no está en ejecución (error 1062)"},
        {0x8009000B, "la clave no se puede usar con este usuario (error 0x8009000B)"},
        {4242, "error del sistema (error 4242)"},
        {0xC0000005, "error del sistema (error 0xC0000005)"},
    };
    for (const auto& c : cases) EXPECT_EQ(systemErrorText(c.code), c.text) << c.code;
}

// --- console ui -------------------------------------------------------------------------

TEST(LogUI, PairCodeGoesToStandardOutputAtOnceWithBareLineEnds) {
    HANDLE rd = nullptr, wr = nullptr;
    // One thread writes and then reads, so the buffer must hold the whole text: with a full pipe
    // the write would wait for a reader that never comes.
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 1 << 16));
    HANDLE old = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, wr);
    logUI u;
    u.showPairCode("ABCD-1234", "https://veltrano.gg/ac/vincular?code=ABCD-1234");
    SetStdHandle(STD_OUTPUT_HANDLE, old);
    // ReadFile reports the end only when no write handle is left open; without this the loop below
    // would block after the last byte.
    CloseHandle(wr);
    std::string got;
    char buf[512];
    DWORD n = 0;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    CloseHandle(rd);
    // The logUI is still alive here, so the text cannot have waited for its destructor to flush
    // it.
    EXPECT_EQ(got, "Código de vinculación: ABCD-1234\nConfirmalo en https://veltrano.gg/ac/vincular?code=ABCD-1234\n");
}

TEST(LogUI, StatusIsLoggedWithItsDisplayText) {
    logCapture cap;
    struct tc {
        agentState state;
        bool game;
        const char* line;
    };
    const tc cases[] = {
        {stateStarting, false, "estado: Iniciando…\n"},
        {statePairing, false, "estado: Esperando vinculación: ABCD-1234\n"},
        {stateActive, false, "estado: Activo\n"},
        {stateActive, true, "estado: Activo · CS2 abierto\n"},
        {stateOffline, false, "estado: Sin conexión con Veltrano\n"},
    };
    logUI u;
    for (const auto& c : cases) {
        std::string seen;
        setLogStderrSink([&](std::string_view l) { seen += l; });
        status s;
        s.State = c.state;
        s.GameRunning = c.game;
        // Set in every row, yet only the pairing line may show it.
        s.PairCode = "ABCD-1234";
        u.setStatus(s);
        // Skips "YYYY/MM/DD HH:MM:SS ", 10 + 1 + 8 + 1 = 20 characters, which holds only with an
        // empty log prefix. If nothing was logged, substr throws and the test fails.
        EXPECT_EQ(seen.substr(20), c.line);
    }
}

// --- licence notices --------------------------------------------------------------------

TEST(Notices, TextIsLaidOutWithTitleComponentsAndLicences) {
    std::string n(thirdPartyNotices);
    auto lines = linesOf(n);
    ASSERT_GT(lines.size(), 10u);
    const std::string title = "Veltrano AC (VeltranoAC.exe) — avisos de terceros";
    EXPECT_EQ(lines[0], title);
    // Underlined with one "=" per character of the title (the dash is one character).
    EXPECT_EQ(lines[1], std::string(widen(title).size(), '='));
    EXPECT_NE(n.find("WebView2"), std::string::npos);
    // The open parenthesis after GCC leaves the version number out of the check.
    const char* components[] = {"libstdc++ y libgcc (GCC ", "mingw-w64",     "winpthreads", "nlohmann/json", "Inter",
                                "JetBrains Mono",           "Phosphor Icons"};
    for (const char* c : components) {
        SCOPED_TRACE(c);
        bool listed = false, headed = false;
        // Each component must appear twice: in the list, indented by four spaces, and as a heading
        // between two equal rules of dashes. The loop stops one line early because a heading needs
        // the line after it.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].rfind("    ", 0) == 0 && lines[i].find(c) != std::string::npos) listed = true;
            // find_first_not_of also returns npos for an empty line, so the length check is what
            // keeps blank lines from passing as rules.
            if (i > 0 && lines[i - 1].find_first_not_of('-') == std::string::npos && lines[i - 1].size() > 40 &&
                lines[i].find(c) != std::string::npos && lines[i + 1] == lines[i - 1])
                headed = true;
        }
        EXPECT_TRUE(listed);
        EXPECT_TRUE(headed);
    }
    const char* licences[] = {"GNU GENERAL PUBLIC LICENSE", "GCC RUNTIME LIBRARY EXCEPTION",
                              "SIL OPEN FONT LICENSE Version 1.1", "Permission is hereby granted, free of charge"};
    for (const char* l : licences) EXPECT_NE(n.find(l), std::string::npos) << l;
    EXPECT_EQ(n.find('\r'), std::string::npos);
    EXPECT_EQ(n.back(), '\n');
}

TEST(Notices, WriteCreatesOrTruncatesAndReportsFailures) {
    tempDir t;
    // The old file is 1000 bytes longer than the notices, so a write without truncation would
    // leave a tail of 'z'.
    writeAll(t.path(L"THIRD_PARTY_NOTICES.txt"), std::string(thirdPartyNotices.size() + 1000, 'z'));
    ASSERT_FALSE(writeNotices(t.str(L"THIRD_PARTY_NOTICES.txt")));
    EXPECT_EQ(readAll(t.path(L"THIRD_PARTY_NOTICES.txt")), thirdPartyNotices);
    // The parent folder is missing and writeNotices does not create it, so Windows answers with
    // error 3, path not found.
    error e = writeNotices(t.str(L"no-existe\\avisos.txt"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("no se pudieron escribir los avisos de licencias en ", 0), 0u) << e.message();
    EXPECT_NE(e.message().find("(error 3)"), std::string::npos) << e.message();
}
}  // namespace
}  // namespace vt
