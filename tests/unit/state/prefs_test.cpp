// The desktop's settings file on real files: what each kind of file on disk gives, and that a
// change is written whole and read back by the next run, with an unreadable file kept aside.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "state/prefs.hpp"
#include "state/prefs_windows.hpp"
#include "inspect/test_util.hpp"

namespace vt {
namespace {

std::wstring tempFolder() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::wstring dir = std::wstring(buf, n) + L"vt-prefs-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

void writeText(const std::wstring& path, const std::string& text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(f);
}

// The file's text, or "(none)".
std::string readText(const std::wstring& path) {
    std::ifstream f(std::filesystem::path(path), std::ios::binary);
    if (!f) return "(none)";
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Prefs, FilesOnDisk) {
    const std::wstring dir = tempFolder();
    struct row {
        std::string name;
        std::string onDisk;  // "(none)": no file
        bool notify, hint;
        bool logged;  // one line says the file was not read
    };
    const std::vector<row> rows = {
        {"sin archivo", "(none)", true, false, false},
        {"vacío como objeto", "{}", true, false, false},
        {"avisos apagados", R"({"notify":false})", false, false, false},
        {"todo, y un miembro de más", R"({"notify":false,"closeHintShown":true,"quitAsked":true,"otro":1})", false,
         true, false},
        {"nulos", R"({"notify":null})", true, false, false},
        {"no es JSON", "avisos=no", true, false, true},
        {"vacío", "", true, false, true},
        {"un tipo equivocado", R"({"notify":"no"})", true, false, true},
        {"no es un objeto", "[false]", true, false, true},
        {"demasiado grande", "{\"x\":\"" + std::string(8000, 'a') + "\"}", true, false, true},
    };
    int i = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::wstring path = dir + L"\\settings" + std::to_wstring(i++) + L".json";
        DeleteFileW(path.c_str());
        DeleteFileW((path + L".bad").c_str());
        if (r.onDisk != "(none)") writeText(path, r.onDisk);
        testing::logCapture cap;
        auto store = newFilePrefs(narrow(path));
        desktopPrefs p = store->get();
        EXPECT_EQ(p.Notify, r.notify);
        EXPECT_EQ(p.CloseHintShown, r.hint);
        EXPECT_EQ(p.QuitAsked, r.hint);
        (void)store->get();  // read once, said once
        const std::string said = "ajustes: " + narrow(path) + " no se pudo leer";
        int lines = 0;
        for (const auto& l : cap.lines())
            if (l.find(said) != std::string::npos) ++lines;
        EXPECT_EQ(lines, r.logged ? 1 : 0);

        // A change is written whole and read back by the next run; an unreadable file is kept.
        EXPECT_FALSE(store->update([](desktopPrefs& x) { x.Notify = !x.Notify; }));
        EXPECT_EQ(store->get().Notify, !r.notify);
        auto next = newFilePrefs(narrow(path));
        EXPECT_EQ(next->get().Notify, !r.notify);
        EXPECT_EQ(next->get().CloseHintShown, r.hint);
        EXPECT_EQ(next->get().QuitAsked, r.hint);
        EXPECT_EQ(readText(path + L".tmp"), "(none)");
        EXPECT_EQ(readText(path + L".bad"), r.logged ? r.onDisk : "(none)");
    }
}

TEST(Prefs, NoFolderKeepsTheChangeForThisRun) {
    auto store = newFilePrefs("");
    EXPECT_TRUE(store->get().Notify);
    EXPECT_TRUE(store->update([](desktopPrefs& x) { x.Notify = false; }));
    EXPECT_FALSE(store->get().Notify);
}

TEST(Prefs, Text) {
    EXPECT_EQ(prefsJSON({}), R"({"notify":true,"closeHintShown":false,"quitAsked":false})");
    EXPECT_EQ(prefsJSON({.Notify = false, .CloseHintShown = true, .QuitAsked = true}),
              R"({"notify":false,"closeHintShown":true,"quitAsked":true})");
}

// The language choice: absent is "auto" and is not written; a choice of this version is kept
// and read back; a text that names none reads as "auto" without losing the other settings; a
// member of the wrong type makes the file unreadable like any other.
TEST(Prefs, LanguageChoice) {
    struct row {
        std::string text;
        bool ok;
        std::string language;
    };
    for (const row& r : {
             row{R"({"notify":false})", true, "auto"},
             row{R"({"notify":false,"language":"pt-BR"})", true, "pt-BR"},
             row{R"({"notify":false,"language":"en"})", true, "en"},
             row{R"({"notify":false,"language":"auto"})", true, "auto"},
             row{R"({"notify":false,"language":"fr-FR"})", true, "auto"},
             row{R"({"notify":false,"language":"PT-BR"})", true, "auto"},
             row{R"({"notify":false,"language":null})", true, "auto"},
             row{R"({"notify":false,"language":1})", false, ""},
         }) {
        SCOPED_TRACE(r.text);
        auto p = parsePrefs(r.text);
        ASSERT_EQ(p.has_value(), r.ok);
        if (!r.ok) continue;
        EXPECT_FALSE(p->Notify);
        EXPECT_EQ(p->Language, r.language);
        // Written and read back the same; "auto" leaves the member out.
        const std::string again = prefsJSON(*p);
        EXPECT_EQ(again.find("language") != std::string::npos, r.language != "auto") << again;
        EXPECT_EQ(parsePrefs(again)->Language, r.language);
    }
    EXPECT_EQ(prefsJSON({.Language = "en"}),
              R"({"notify":true,"closeHintShown":false,"quitAsked":false,"language":"en"})");
}

}  // namespace
}  // namespace vt
