#pragma once
// Helpers of the tests on real files and the real environment under Wine: a fresh folder, whole
// files read and written, and an environment variable set for one test.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text.hpp"

namespace vt::testing {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed at the end of the test.
class tempDir {
public:
    tempDir() {
        static std::atomic<int> n{0};
        path_ = fs::temp_directory_path() /
                (L"vt-app-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~tempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] std::string str(const std::wstring& leaf = {}) const {
        return narrow((leaf.empty() ? path_ : path_ / leaf).wstring());
    }
    [[nodiscard]] fs::path path(const std::wstring& leaf = {}) const { return leaf.empty() ? path_ : path_ / leaf; }

private:
    fs::path path_;
};

inline std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Sets LOCALAPPDATA for the test and restores the previous value afterwards.
class envVar {
public:
    envVar(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(name, buf, 32768);
        if (n > 0 && n < 32768) old_ = std::wstring(buf, n);
        had_ = n > 0;
        SetEnvironmentVariableW(name, value);
    }
    ~envVar() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_ = false;
};

}  // namespace vt::testing
