#pragma once
// A test program that doubles as its own second process: started with "--vt-child=ARG" it runs
// the handler given to runChildModeIfAsked during static initialisation and exits with the
// handler's code before GoogleTest starts.
#include <windows.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vt {

inline bool runChildModeIfAsked(const std::function<int(const std::wstring& arg)>& handler) {
    std::wstring cl = GetCommandLineW();
    size_t at = cl.find(L"--vt-child=");
    if (at == std::wstring::npos) return false;
    ExitProcess(static_cast<UINT>(handler(cl.substr(at + 11))));
    return true;
}

// Starts this program with "--vt-child=ARG"; returns the process handle (null on failure).
inline HANDLE startChild(const std::wstring& arg) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cl = L"\"" + std::wstring(self) + L"\" --vt-child=" + arg;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Waits for the child (at most a minute) and returns its exit code.
inline DWORD waitChild(HANDLE h) {
    EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    DWORD code = 999;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    return code;
}

inline DWORD runChild(const std::wstring& arg) {
    HANDLE h = startChild(arg);
    return h ? waitChild(h) : 998;
}

}  // namespace vt
