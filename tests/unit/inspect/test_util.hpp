/*
 * Supports tests that watch log output, need scratch files, or start another program and talk to
 * it. The three classes do their setup in the constructor and undo it in the destructor, so a test
 * declares them as locals and their order decides the teardown. Paths are passed as narrow strings
 * and widened just before each Windows call. Failures show up as empty, false or placeholder
 * results, not as exceptions.
 */
#pragma once
// Helpers of the host inspection tests: captured log lines, temporary folders, and child
// processes whose first output line is read with a timeout and which are terminated
// (precisely these, by handle) when the helper goes away.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"

namespace vt::testing {

// Collects the log lines written while it lives.
class logCapture {
public:
    logCapture() {
        // The sink holds `this`, so the object has to stay where it is until the destructor clears
        // the sink.
        setLogStderrSink([this](std::string_view line) {
            std::lock_guard lk(mu_);
            lines_.emplace_back(line);
        });
    }
    ~logCapture() { setLogStderrSink({}); }
    std::vector<std::string> lines() {
        std::lock_guard lk(mu_);
        return lines_;
    }
    // Lines whose message (after the date and time) is exactly `msg`.
    int count(const std::string& msg) {
        // The leading blank stops matches inside a word: for "ready" the tail is " ready\n", which
        // "already\n" does not end with.
        const std::string tail = " " + msg + "\n";
        int n = 0;
        // Works on the copy from lines(), so the mutex is free again while the lines are compared.
        for (const auto& l : lines())
            if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) n++;
        return n;
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

inline std::string exeDir() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring p(buf, n);
    // The +1 keeps the final backslash, so "C:\t\a.exe" gives "C:\t\" and a file name can be
    // appended directly.
    return narrow(p.substr(0, p.find_last_of(L'\\') + 1));
}

// A fresh folder under the temporary folder, removed with its files afterwards.
class tempDir {
public:
    tempDir() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static int seq = 0;
        // The process id separates programs running side by side, the counter separates folders
        // within one, and the tick count helps when a process id is used again.
        path_ = narrow(base) + strf("vtinspect-%lu-%d-%llu", GetCurrentProcessId(), ++seq,
                                    static_cast<unsigned long long>(GetTickCount64()));
        CreateDirectoryW(widen(path_).c_str(), nullptr);
    }
    ~tempDir() {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(widen(path_ + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = fd.cFileName;
                if (n != L"." && n != L"..") DeleteFileW(widen(path_ + "\\" + narrow(n)).c_str());
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        // Succeeds only on an empty folder, so tests should put plain files in it, not subfolders.
        RemoveDirectoryW(widen(path_).c_str());
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

inline bool writeFile(const std::string& path, const std::string& data) {
    HANDLE f =
        CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD w = 0;
    bool ok = WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &w, nullptr) && w == data.size();
    CloseHandle(f);
    return ok;
}

inline std::string readFile(const std::string& path) {
    HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Returned for any failed open, also while another handle has the file open for writing; an
    // empty file gives "".
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(f);
    return out;
}

// A child process with its standard output on a pipe.
class child {
public:
    child(const std::string& exe, const std::string& args) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE wr = nullptr;
        if (!CreatePipe(&rd_, &wr, &sa, 0)) return;
        // Only the write end may be inherited; the read end stays with the test.
        SetHandleInformation(rd_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = wr;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::wstring cmd = L"\"" + widen(exe) + L"\" " + widen(args);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            proc_ = pi.hProcess;
            CloseHandle(pi.hThread);
            pid_ = pi.dwProcessId;
        }
        // The parent must drop its own write end, or the pipe would never report its end after the
        // child exits.
        CloseHandle(wr);
    }
    ~child() {
        if (proc_) {
            TerminateProcess(proc_, 1);
            // Termination is asynchronous; waiting lets the process release its files before an
            // earlier declared tempDir is cleaned.
            WaitForSingleObject(proc_, 5000);
            CloseHandle(proc_);
        }
        if (rd_) CloseHandle(rd_);
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    DWORD pid() const { return pid_; }
    HANDLE handle() const { return proc_; }
    // The first line of output, without its line end; empty after `timeout` or at the end.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            // Buffered text comes first: after "a\r\nb\n" arrives in one read, this call returns
            // "a" and the next one "b" without touching the pipe.
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            DWORD avail = 0;
            // Peeking does not wait for data, which keeps the timeout effective. It fails once the
            // pipe is drained and its writers are gone; a last piece without a line end is then
            // not returned.
            if (!PeekNamedPipe(rd_, nullptr, 0, nullptr, &avail, nullptr)) return {};
            if (avail == 0) {
                Sleep(20);
                continue;
            }
            char tmp[512];
            DWORD got = 0;
            if (!ReadFile(rd_, tmp, std::min<DWORD>(avail, sizeof tmp), &got, nullptr)) return {};
            buf_.append(tmp, got);
        }
        return {};
    }

private:
    HANDLE proc_ = nullptr;
    HANDLE rd_ = nullptr;
    DWORD pid_ = 0;
    std::string buf_;
};

}  // namespace vt::testing
