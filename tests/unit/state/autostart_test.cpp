// Start with Windows on the real registry under Wine: the current user's Run value.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <string>

#include "state/autostart_windows.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;

namespace vt {
namespace {

// Every test here works on this one value of the current user's real registry, so tests run at the
// same time under one user would disturb each other. The helpers below reach it through the
// registry API directly, which checks the state code independently.
constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t runValue[] = L"VeltranoAC";
// Differs from the 0 and 3 of child mode, so the exit code alone tells which path the child took.
constexpr DWORD startedByRun = 42;

// Started through the Run value's command line, this program says so with its exit code;
// "--vt-child=enable" registers the program where it lies.
const bool childRan = [] {
    // Runs while statics are initialized, so a child exits here before any test starts.
    std::wstring cl = GetCommandLineW();
    // The suffix includes the closing quote: a command line with an unquoted path does not match
    // and is not reported as a background start.
    if (cl.ends_with(L"\" --background")) ExitProcess(startedByRun);
    // setAutostart yields an error that is true on failure, so 0 means "enable" was asked and
    // worked; a failure or another argument gives 3.
    return runChildModeIfAsked(
        [](const std::wstring& arg) -> int { return arg == L"enable" && !setAutostart(true) ? 0 : 3; });
}();

// The defaults make a missing Run key read the same as a missing value.
struct value {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::wstring text;
};

value readValue() {
    value v;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return v;
    wchar_t buf[2048] = {};
    // One character is held back from the zeroed buffer, so text stored without a terminator still
    // ends inside it.
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    v.status = RegQueryValueExW(k, runValue, nullptr, &v.type, reinterpret_cast<BYTE*>(buf), &size);
    if (v.status == ERROR_SUCCESS && (v.type == REG_SZ || v.type == REG_EXPAND_SZ)) v.text = buf;
    RegCloseKey(k);
    return v;
}

// Size is in bytes and, for strings, counts the terminator. A failed ASSERT leaves only this
// helper, not the calling test.
void writeRaw(DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(k, runValue, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
}

std::wstring selfPath() {
    wchar_t p[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    return p;
}

class Autostart : public ::testing::Test {
protected:
    // Deleting an absent value succeeds too, so each test starts with none; a value the user
    // already had is lost.
    void SetUp() override { ASSERT_FALSE(setAutostart(false)); }
    void TearDown() override { EXPECT_FALSE(setAutostart(false)); }
};

TEST_F(Autostart, EnableTwiceAndDisableWhenMissing) {
    EXPECT_FALSE(autostartEnabled());
    // The second round writes over an existing value and must give the same result.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(setAutostart(true));
        value v = readValue();
        EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(v.text, L"\"" + selfPath() + L"\" --background");
        EXPECT_TRUE(autostartEnabled());
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(setAutostart(false)) << i;  // the second finds no value: still success
        EXPECT_EQ(readValue().status, ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(autostartEnabled());
    }
}

TEST_F(Autostart, OnlyStringTypesReadAsEnabledAndEnablingReplacesAnyType) {
    const DWORD number = 1;
    writeRaw(REG_DWORD, &number, sizeof number);
    EXPECT_FALSE(autostartEnabled());
    EXPECT_FALSE(setAutostart(true));
    value v = readValue();
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v.text, autostartCommand(selfPath()));

    // Any string, even one that names another program, reads as enabled.
    const wchar_t other[] = L"%SystemRoot%\\otro.exe";
    writeRaw(REG_EXPAND_SZ, other, sizeof other);
    EXPECT_TRUE(autostartEnabled());
}

TEST_F(Autostart, APathWithBlanksIsQuotedAndStarts) {
    // Process id plus counter keeps the folder name distinct across processes and across repeats
    // within one.
    static std::atomic<int> n{0};
    fs::path dir = fs::temp_directory_path() /
                   (L"vt autostart " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n++));
    fs::create_directories(dir);
    fs::path copy = dir / L"Veltrano AC prueba.exe";
    fs::copy_file(selfPath(), copy, fs::copy_options::overwrite_existing);

    // The copy has to register itself, because the command written holds the path of the running
    // program. The string is mutable since CreateProcessW may write into its command line.
    std::wstring cl = L"\"" + copy.wstring() + L"\" --vt-child=enable";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // Waiting for the exit ensures the value is written before it is read below.
    EXPECT_EQ(waitChild(pi.hProcess), 0u);

    value v = readValue();
    ASSERT_EQ(v.text, L"\"" + copy.wstring() + L"\" --background");
    // The command line as the system starts it at logon.
    ASSERT_TRUE(CreateProcessW(nullptr, v.text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // With no application name given, Windows takes the program from the quoted part; 42 shows
    // that the copy started and saw the background switch.
    EXPECT_EQ(waitChild(pi.hProcess), startedByRun);

    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing and failing the test.
    fs::remove_all(dir, ec);
}

// What an uninstall forgets: only a value that starts this very program file, whatever the
// case of its path; another program's value and any other type stay.
TEST_F(Autostart, ForgetRemovesOnlyAValueThatStartsThisFile) {
    const std::wstring self = selfPath();
    std::wstring upper = self;
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    // Swaps the four characters of ".exe" for "2.exe", so "test.exe" becomes "test2.exe": a
    // sibling sharing nearly all of the path, which a loose prefix match would confuse with this
    // file.
    const std::wstring longer = self.substr(0, self.size() - 4) + L"2.exe";
    struct tc {
        const char* name;
        DWORD type;
        std::wstring data;
        bool forgotten;
    };
    const tc cases[] = {
        {"este programa", REG_SZ, L"\"" + self + L"\" --background", true},
        {"otra caja", REG_SZ, L"\"" + upper + L"\" --background", true},
        {"expandible", REG_EXPAND_SZ, L"\"" + self + L"\"", true},
        {"sin comillas", REG_SZ, self + L" --background", false},
        {"otro programa", REG_SZ, L"\"" + longer + L"\" --background", false},
        {"otro tipo", REG_BINARY, L"\"" + self + L"\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites what the last one left, so values that were kept do not affect the
        // next.
        writeRaw(c.type, c.data.c_str(), static_cast<DWORD>((c.data.size() + 1) * sizeof(wchar_t)));
        EXPECT_EQ(forgetAutostart(self), c.forgotten);
        EXPECT_EQ(readValue().status, c.forgotten ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
    }
    // The last case keeps its binary value, which must go before the check with no value.
    ASSERT_FALSE(setAutostart(false));
    EXPECT_FALSE(forgetAutostart(self));  // no value at all
}

}  // namespace
}  // namespace vt
