// The player's state on the real system under Wine: the state folder, DPAPI and the files of
// the token and of the report copy.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/sent_report.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "state/files_windows.hpp"
#include "state/report_copy_windows.hpp"
#include "state/statedir.hpp"
#include "state/token_windows.hpp"
#include "support/temp_state.hpp"

namespace fs = std::filesystem;

namespace vt {
namespace {

using testing::envVar;
using testing::readAll;
using testing::tempDir;
using testing::writeAll;

// --- state folder -------------------------------------------------------------------------

TEST(StateDir, JoinsLocalAppDataAndCreatesTheFolderWithItsParents) {
    tempDir t;
    struct tc {
        std::wstring base;
        std::wstring expectLeaf;
    };
    const tc cases[] = {
        {t.path().wstring(), L"VeltranoAC"},
        {t.path().wstring() + L"\\", L"VeltranoAC"},
        {(t.path() / L"nuevo\\más\\hondo").wstring(), L"nuevo\\más\\hondo\\VeltranoAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.base));
        envVar env(L"LOCALAPPDATA", c.base.c_str());
        auto d = stateDir();
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(*d, narrow((t.path() / c.expectLeaf).wstring()));
        EXPECT_TRUE(fs::is_directory(widen(*d)));
        // An existing folder is fine.
        auto again = stateDir();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *d);
    }
}

TEST(StateDir, FailsWithoutLocalAppData) {
    for (const wchar_t* v : {L"", static_cast<const wchar_t*>(nullptr)}) {
        envVar env(L"LOCALAPPDATA", v);
        auto d = stateDir();
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().message(), "sin LOCALAPPDATA");
        auto s = newDPAPIStore();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "sin LOCALAPPDATA");
    }
}

TEST(StateDir, FailsWhenAFileTakesTheFoldersName) {
    tempDir t;
    writeAll(t.path(L"VeltranoAC"), "x");
    envVar env(L"LOCALAPPDATA", t.path().c_str());
    auto d = stateDir();
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message().find("no se pudo crear la carpeta"), std::string::npos) << d.error().message();
    EXPECT_NE(d.error().message().find("(error 183)"), std::string::npos) << d.error().message();
}

// --- token store ------------------------------------------------------------------------

// The token file's format is fixed across builds: a file sealed with the format's entropy
// text (as every earlier build wrote it) is read by the default store, and what the default
// store writes needs that very entropy.
TEST(TokenStore, DefaultStoreReadsAndWritesTheFixedFormat) {
    tempDir t;
    dpapiStore fixed(t.str(L"device.bin"), "VeltranoAC/device-token/v001");
    dpapiStore deflt(t.str(L"device.bin"));
    ASSERT_FALSE(fixed.save("de una versión anterior"));
    auto tok = deflt.load();
    ASSERT_TRUE(tok) << tok.error().message();
    EXPECT_EQ(*tok, "de una versión anterior");
    ASSERT_FALSE(deflt.save("de esta versión"));
    tok = fixed.load();
    ASSERT_TRUE(tok) << tok.error().message();
    EXPECT_EQ(*tok, "de esta versión");
    const std::string sealed = readAll(t.path(L"device.bin"));
    for (const char* other : {"", "VeltranoAC/device-token/v00", "veltranoac/device-token/v001"}) {
        SCOPED_TRACE(other);
        writeAll(t.path(L"device.bin"), sealed);  // an unreadable file is moved aside by the load
        EXPECT_FALSE(dpapiStore(t.str(L"device.bin"), other).load());
    }
}

// --- report copy --------------------------------------------------------------------------

sentReport sampleReport(std::int64_t ms, std::string body) {
    return {timePoint{} + std::chrono::milliseconds(ms), {"drivers", "system"}, std::move(body)};
}

TEST(ReportStore, NewStoreUsesTheStateFolderAndTouchesNothing) {
    tempDir t;
    envVar env(L"LOCALAPPDATA", t.path().c_str());
    auto s = newReportStore();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->bodyPath(), t.str(L"VeltranoAC\\last_report.json"));
    EXPECT_EQ((*s)->factsPath(), t.str(L"VeltranoAC\\last_report_facts.json"));
    EXPECT_FALSE(fs::exists(t.path(L"VeltranoAC\\last_report.json")));
}

// The body file holds exactly the bytes given, the facts only when and what was asked; both
// are replaced through ".tmp" files and read back as they were.
TEST(ReportStore, SavesTheBodyByteForByteAndReadsItBack) {
    tempDir t;
    fileReportStore s(t.str());
    auto none = s.load();
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(*none);

    // Escapes, a NUL-free but non-ASCII text and no final newline: nothing is added or changed.
    const std::string first =
        R"({"game_running":false,"drivers":[{"name":"a\u003cb.sys","path":"C:\\Á\\a.sys"}],"system":{}})";
    const std::string second =
        std::string(R"({"game_running":true,"process_salt":")") + std::string(200000, 'f') + "\"}";
    writeAll(t.path(L"last_report.json.next"), "resto de un intento fallido");
    for (const auto& r : {sampleReport(1766000000123, first), sampleReport(1766000060000, second)}) {
        ASSERT_FALSE(s.save(r));
        EXPECT_EQ(readAll(t.path(L"last_report.json")), r.Body);
        const std::string facts = readAll(t.path(L"last_report_facts.json"));
        EXPECT_EQ(facts, reportFactsJSON(r));
        EXPECT_EQ(facts.find("Bearer"), std::string::npos);
        EXPECT_FALSE(fs::exists(t.path(L"last_report.json.next")));
        EXPECT_FALSE(fs::exists(t.path(L"last_report_facts.json.tmp")));
        auto back = fileReportStore(t.str()).load();
        ASSERT_TRUE(back) << back.error().message();
        ASSERT_TRUE(*back);
        EXPECT_EQ((*back)->Body, r.Body);
        EXPECT_EQ((*back)->At, r.At);
        EXPECT_EQ((*back)->Checks, r.Checks);
    }
}

// What a broken copy gives: an error with a Spanish message (the agent logs it and shows no
// report), never a half-read copy.
TEST(ReportStore, ABrokenCopyIsAnError) {
    struct row {
        const char* name;
        std::function<void(const tempDir&)> breakIt;
        const char* message;  // the start of the error; empty: no copy, no error
    };
    const row rows[] = {
        {"cuerpo cambiado", [](const tempDir& t) { writeAll(t.path(L"last_report.json"), R"({"game_running":true})"); },
         "el informe guardado no coincide con sus datos"},
        {"cuerpo cortado", [](const tempDir& t) { writeAll(t.path(L"last_report.json"), R"({"game_run)"); },
         "el informe guardado no coincide con sus datos"},
        {"sin cuerpo", [](const tempDir& t) { fs::remove(t.path(L"last_report.json")); }, "falta el informe guardado"},
        {"datos ilegibles", [](const tempDir& t) { writeAll(t.path(L"last_report_facts.json"), "\001\002basura"); },
         "datos del informe guardado: "},
        {"datos vacíos", [](const tempDir& t) { writeAll(t.path(L"last_report_facts.json"), ""); },
         "datos del informe guardado: "},
        {"datos enormes",
         [](const tempDir& t) { writeAll(t.path(L"last_report_facts.json"), std::string(70000, ' ')); },
         "no se pudo leer el informe guardado: "},
        // A body whose facts were never written is no copy yet.
        {"sin datos", [](const tempDir& t) { fs::remove(t.path(L"last_report_facts.json")); }, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tempDir t;
        fileReportStore s(t.str());
        ASSERT_FALSE(s.save(sampleReport(1766000000123, R"({"game_running":false,"system":{"hvci":true}})")));
        r.breakIt(t);
        auto got = s.load();
        if (!*r.message) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_FALSE(*got);
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message().rfind(r.message, 0), 0u) << got.error().message();
    }
}

// A save that cannot write its file fails with the system's reason and leaves the last whole
// copy readable.
TEST(ReportStore, AFailedSaveKeepsTheLastCopy) {
    tempDir t;
    fileReportStore s(t.str());
    const sentReport old = sampleReport(1766000000123, R"({"game_running":false,"system":{}})");
    ASSERT_FALSE(s.save(old));
    // A folder where a file should go: the new body, or the facts' ".tmp".
    for (const wchar_t* blocked : {L"last_report.json.next", L"last_report_facts.json.tmp"}) {
        SCOPED_TRACE(narrow(blocked));
        fs::create_directories(t.path(blocked));
        error e = s.save(sampleReport(1766000060000, R"({"game_running":true,"system":{}})"));
        ASSERT_TRUE(e);
        EXPECT_EQ(e.message().rfind("no se pudo guardar el informe: ", 0), 0u) << e.message();
        fs::remove(t.path(blocked));
        auto back = s.load();
        ASSERT_TRUE(back) << back.error().message();
        ASSERT_TRUE(*back);
        EXPECT_EQ((*back)->Body, old.Body);
        EXPECT_EQ((*back)->At, old.At);
        EXPECT_EQ(readAll(t.path(L"last_report.json")), old.Body);
    }
}

// A save killed at any step leaves a whole copy, the old one or the new one, which every later
// load gives (the first one finishing what the killed save left), and the next save works.
TEST(ReportStore, AKillAtAnyStepLeavesAWholeCopy) {
    const sentReport old = sampleReport(1766000000123, R"({"game_running":false,"system":{"hvci":true}})");
    const sentReport neu = {timePoint{} + std::chrono::milliseconds(1766000060000),
                            {"devices"},
                            R"({"game_running":true,"input_devices":[{"vid":"046d","pid":"c077"}]})",
                            3};
    using step = fileReportStore::saveStep;
    struct row {
        const char* name;
        std::optional<step> killAfter;  // none: killed while writing the new body (cut)
        const sentReport* survives;
    };
    const row rows[] = {
        {"al escribir el cuerpo nuevo", std::nullopt, &old},
        {"con el cuerpo nuevo escrito", step::nextWritten, &old},
        {"con los datos publicados", step::factsPublished, &neu},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tempDir t;
        ASSERT_FALSE(fileReportStore(t.str()).save(old));
        if (r.killAfter) {
            const step at = *r.killAfter;
            fileReportStore killed(t.str(), [at](step s) { return s != at; });
            EXPECT_TRUE(killed.save(neu));
        } else {
            writeAll(t.path(L"last_report.json.next"), neu.Body.substr(0, 20));
        }
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            fileReportStore s(t.str());
            // Read-only, from any task: what the facts publish, before and after the repair.
            auto exact = s.exactBody();
            ASSERT_TRUE(exact) << exact.error().message();
            ASSERT_TRUE(*exact);
            EXPECT_EQ(**exact, r.survives->Body);
            auto back = s.load();
            ASSERT_TRUE(back) << back.error().message();
            ASSERT_TRUE(*back);
            EXPECT_EQ((*back)->Body, r.survives->Body);
            EXPECT_EQ((*back)->At, r.survives->At);
            EXPECT_EQ((*back)->Checks, r.survives->Checks);
            EXPECT_EQ((*back)->OtherChecks, r.survives->OtherChecks);
            EXPECT_EQ(readAll(t.path(L"last_report.json")), r.survives->Body);
            EXPECT_FALSE(fs::exists(t.path(L"last_report.json.next")));
        }
        fileReportStore s(t.str());
        const sentReport third = sampleReport(1766000120000, R"({"game_running":false,"drivers":[]})");
        ASSERT_FALSE(s.save(third));
        auto back = s.load();
        ASSERT_TRUE(back && *back);
        EXPECT_EQ((*back)->Body, third.Body);
    }
}

// Facts kept by an earlier version hold every name asked, known or not: they load with the
// known names, the others counted, and shrink on disk to that.
TEST(ReportStore, UnknownNamesOfOlderFactsCountAsOthers) {
    tempDir t;
    const std::string body = R"({"game_running":false,"drivers":[]})";
    std::string checks = R"(["drivers","","system","drivers")";
    for (int i = 0; i <= 6502; ++i) checks += ",\"k" + std::to_string(i) + "\"";
    checks += "]";
    const std::string facts =
        R"({"sent":1766000000123,"checks":)" + checks + R"(,"sha256":")" + reportBodyDigest(body) + "\"}";
    writeAll(t.path(L"last_report.json"), body);
    writeAll(t.path(L"last_report_facts.json"), facts);
    ASSERT_GT(facts.size(), 50000u);
    auto back = fileReportStore(t.str()).load();
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_TRUE(*back);
    EXPECT_EQ((*back)->Checks, (std::vector<std::string>{"drivers", "system"}));
    EXPECT_EQ((*back)->OtherChecks, 6504);
    EXPECT_EQ((*back)->Body, body);
    EXPECT_EQ(readAll(t.path(L"last_report_facts.json")), reportFactsJSON(**back));
    EXPECT_LT(readAll(t.path(L"last_report_facts.json")).size(), 200u);
}

// The readable copy: the body laid out, two blanks a level, one member a line, in a file of its
// own; the exact copy stays as sent. A body that is no JSON is shown as it is.
TEST(ReportStore, TheReadableCopyIsDerivedFromTheExactOne) {
    tempDir t;
    fileReportStore s(t.str());
    EXPECT_FALSE(s.writeReadable());
    const std::string body =
        R"({"game_running":true,"drivers":[{"name":"a\u003cb.sys","path":"C:\\Á\\a,b:{c}.sys","signed":true}],)"
        R"("system":{},"unavailable":["handles"]})";
    ASSERT_FALSE(s.save(sampleReport(1766000000123, body)));
    auto path = s.writeReadable();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, s.readablePath());
    EXPECT_EQ(*path, t.str(L"last_report_readable.txt"));
    EXPECT_EQ(readAll(t.path(L"last_report_readable.txt")),
              "\xEF\xBB\xBF{\r\n"
              "  \"game_running\": true,\r\n"
              "  \"drivers\": [\r\n"
              "    {\r\n"
              "      \"name\": \"a\\u003cb.sys\",\r\n"
              "      \"path\": \"C:\\\\Á\\\\a,b:{c}.sys\",\r\n"
              "      \"signed\": true\r\n"
              "    }\r\n"
              "  ],\r\n"
              "  \"system\": {},\r\n"
              "  \"unavailable\": [\r\n"
              "    \"handles\"\r\n"
              "  ]\r\n"
              "}\r\n");
    EXPECT_EQ(readAll(t.path(L"last_report.json")), body);
    EXPECT_FALSE(fs::exists(t.path(L"last_report_readable.txt.tmp")));

    // Rewritten from the copy at every call: a later report, or a readable file edited by hand.
    const std::string next = R"({"game_running":false,"system":{"hvci":false}})";
    ASSERT_FALSE(s.save(sampleReport(1766000060000, next)));
    writeAll(t.path(L"last_report_readable.txt"), "cambiado a mano");
    ASSERT_TRUE(s.writeReadable());
    EXPECT_EQ(readAll(t.path(L"last_report_readable.txt")),
              "\xEF\xBB\xBF{\r\n  \"game_running\": false,\r\n  \"system\": {\r\n    \"hvci\": false\r\n  }\r\n}\r\n");

    // No JSON, or no readable file possible: the exact copy itself.
    ASSERT_FALSE(s.save(sampleReport(1766000120000, "no es JSON")));
    path = s.writeReadable();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, s.bodyPath());
    ASSERT_FALSE(s.save(sampleReport(1766000180000, next)));
    fs::remove(t.path(L"last_report_readable.txt"));
    fs::create_directories(t.path(L"last_report_readable.txt.tmp"));
    path = s.writeReadable();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, s.bodyPath());
}

// What a start removes: our ".tmp" leftovers in the state folder, nothing else.
TEST(StateDir, StaleTemporariesAreRemovedAtStart) {
    tempDir t;
    for (const wchar_t* f : {L"device.bin.tmp", L"last_report_facts.json.tmp", L"x.TMP", L"device.bin",
                             L"last_report.json", L"notas.tmpx", L"tmp"})
        writeAll(t.path(f), "x");
    fs::create_directories(t.path(L"carpeta.tmp"));
    fs::create_directories(t.path(L"EBWebView\\dentro.tmp"));
    writeAll(t.path(L"EBWebView\\dentro.tmp\\a.tmp"), "x");
    EXPECT_EQ(removeStaleTemporaries(t.str()), 3);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(t.path()))
        left.push_back(narrow(fs::relative(e.path(), t.path()).wstring()));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"EBWebView", "EBWebView\\dentro.tmp", "EBWebView\\dentro.tmp\\a.tmp",
                                              "carpeta.tmp", "device.bin", "last_report.json", "notas.tmpx", "tmp"}));
    EXPECT_EQ(removeStaleTemporaries(t.str(L"no-existe")), 0);
}

TEST(TokenStore, NewStoreUsesDeviceBinInTheStateFolderAndTouchesNothing) {
    tempDir t;
    envVar env(L"LOCALAPPDATA", t.path().c_str());
    auto s = newDPAPIStore();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->path(), t.str(L"VeltranoAC\\device.bin"));
    EXPECT_FALSE(fs::exists(t.path(L"VeltranoAC\\device.bin")));
}

TEST(TokenStore, MissingFileIsAnEmptyTokenWithoutError) {
    tempDir t;
    for (const std::wstring& leaf : {std::wstring(L"device.bin"), std::wstring(L"no-such-folder\\device.bin")}) {
        dpapiStore s(t.str(leaf));
        auto tok = s.load();
        ASSERT_TRUE(tok) << tok.error().message();
        EXPECT_EQ(*tok, "");
    }
}

TEST(TokenStore, SavesEncryptedAndLoadsTrimmed) {
    tempDir t;
    dpapiStore s(t.str(L"device.bin"));
    struct tc {
        std::string saved, loaded;
    };
    const tc cases[] = {
        {"tok_0123456789abcdef", "tok_0123456789abcdef"},
        {"  espaciado \r\n", "espaciado"},
        {"\t\nlinea\n", "linea"},
        {"ñandú-✓", "ñandú-✓"},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        ASSERT_FALSE(s.save(c.saved));
        std::string file = readAll(t.path(L"device.bin"));
        EXPECT_FALSE(file.empty());
        if (!c.loaded.empty()) {
            EXPECT_EQ(file.find(c.loaded), std::string::npos) << "plaintext in the file";
        }
        EXPECT_FALSE(fs::exists(t.path(L"device.bin.tmp")));
        auto tok = s.load();
        ASSERT_TRUE(tok) << tok.error().message();
        EXPECT_EQ(*tok, c.loaded);
    }
}

TEST(TokenStore, UnreadableFilesFail) {
    tempDir t;
    dpapiStore good(t.str(L"device.bin"));
    ASSERT_FALSE(good.save("secreto"));
    std::string sealed = readAll(t.path(L"device.bin"));
    std::string cut = sealed.substr(0, sealed.size() / 2);
    std::string flipped = sealed;
    flipped[flipped.size() - 5] ^= 0x5a;
    struct tc {
        const char* name;
        std::string bytes;
    };
    const tc cases[] = {
        {"empty", ""},
        {"garbage", "esto no es un blob de DPAPI"},
        {"cut", cut},
        {"flipped", flipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(t.path(L"device.bin"), c.bytes);
        std::string logged;
        setLogStderrSink([&](std::string_view l) { logged += l; });
        auto tok = good.load();
        setLogStderrSink(nullptr);
        ASSERT_FALSE(tok);
        EXPECT_EQ(tok.error().message().rfind("no se pudo descifrar el token guardado: ", 0), 0u)
            << tok.error().message();
        EXPECT_NE(tok.error().message().find("(error "), std::string::npos);
        // Kept aside for support, said once in the log, and out of the way of the next pairing.
        EXPECT_FALSE(fs::exists(t.path(L"device.bin")));
        EXPECT_EQ(readAll(t.path(L"device.bin.bad")), c.bytes);
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        EXPECT_NE(
            logged.find("el archivo de vinculación de esta PC no se pudo leer (" + std::to_string(c.bytes.size()) +
                        " bytes): se vincula de nuevo; el archivo quedó aparte como " + good.badPath()),
            std::string::npos)
            << logged;
        auto again = good.load();
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, "");
    }
    // A file that cannot be moved aside stays, and is logged once however often it is met.
    writeAll(t.path(L"device.bin"), "ilegible");
    fs::remove(t.path(L"device.bin.bad"));
    fs::create_directory(t.path(L"device.bin.bad"));  // a folder where the copy should go
    std::string logged;
    setLogStderrSink([&](std::string_view l) { logged += l; });
    EXPECT_FALSE(good.load());
    EXPECT_FALSE(good.load());
    setLogStderrSink(nullptr);
    EXPECT_EQ(readAll(t.path(L"device.bin")), "ilegible");
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("no se pudo apartar: "), std::string::npos) << logged;
}

TEST(TokenStore, OtherEntropyCannotRead) {
    tempDir t;
    dpapiStore ours(t.str(L"device.bin"));
    dpapiStore other(t.str(L"device.bin"), "VeltranoAC/device-token/v002");
    ASSERT_FALSE(ours.save("secreto"));
    auto tok = other.load();
    ASSERT_FALSE(tok);
    EXPECT_EQ(tok.error().message().rfind("no se pudo descifrar el token guardado: ", 0), 0u);
    // And the other way round (a file that one cannot read is moved aside by its load).
    ASSERT_FALSE(other.save("otro"));
    auto back = other.load();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "otro");
    EXPECT_FALSE(ours.load());
}

TEST(TokenStore, SaveReplacesThroughTmpAlsoOverAStaleOne) {
    tempDir t;
    dpapiStore s(t.str(L"device.bin"));
    ASSERT_FALSE(s.save("primero"));
    // A ".tmp" left by an earlier failed save is replaced and renamed away.
    writeAll(t.path(L"device.bin.tmp"), "resto de un intento fallido");
    ASSERT_FALSE(s.save("segundo"));
    EXPECT_FALSE(fs::exists(t.path(L"device.bin.tmp")));
    auto tok = s.load();
    ASSERT_TRUE(tok);
    EXPECT_EQ(*tok, "segundo");
}

TEST(TokenStore, SaveFailsWhenTheTmpFileCannotBeWritten) {
    tempDir t;
    dpapiStore s(t.str(L"device.bin"));
    fs::create_directories(t.path(L"device.bin.tmp"));  // a folder where the file should go
    error e = s.save("x");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("no se pudo guardar el token: ", 0), 0u) << e.message();
    EXPECT_FALSE(fs::exists(t.path(L"device.bin")));
}

TEST(TokenStore, LockedFileReportsTheSystemError) {
    tempDir t;
    dpapiStore s(t.str(L"device.bin"));
    ASSERT_FALSE(s.save("secreto"));
    HANDLE h = CreateFileW(t.path(L"device.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto tok = s.load();
    CloseHandle(h);
    ASSERT_FALSE(tok);
    EXPECT_EQ(tok.error().message(),
              "no se pudo leer el token guardado: el archivo está en uso por otro proceso (error 32)");
}

TEST(TokenStore, ClearTwiceSucceedsAndLeavesNoToken) {
    tempDir t;
    dpapiStore s(t.str(L"device.bin"));
    ASSERT_FALSE(s.save("secreto"));
    EXPECT_FALSE(s.clear());
    EXPECT_FALSE(fs::exists(t.path(L"device.bin")));
    EXPECT_FALSE(s.clear());
    auto tok = s.load();
    ASSERT_TRUE(tok);
    EXPECT_EQ(*tok, "");
}

TEST(TokenStore, ClearReportsOtherFailures) {
    tempDir t;
    fs::create_directories(t.path(L"device.bin"));  // a folder cannot be deleted as a file
    dpapiStore s(t.str(L"device.bin"));
    error e = s.clear();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("no se pudo borrar el token guardado: ", 0), 0u) << e.message();
}
}  // namespace
}  // namespace vt
