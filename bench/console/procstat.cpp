// procstat: prints the CPU time and memory figures of one running process.
//   procstat PID          the process with that id
//   procstat NAME.exe     the first process whose image name matches (case-insensitive)
// Output, one "key value" per line: pid, cpu_ms (user + kernel), user_ms, kernel_ms,
// private_bytes (PrivateUsage), working_set (WorkingSetSize), peak_working_set.
// Exit code 1 when the process cannot be found or opened.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

unsigned long long ms(const FILETIME& ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return u.QuadPart / 10000ULL;  // 100-ns units
}

DWORD findByName(const wchar_t* name) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    DWORD pid = 0;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (_wcsicmp(pe.szExeFile, name) == 0) {
            pid = pe.th32ProcessID;
            break;
        }
    }
    CloseHandle(snap);
    return pid;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: procstat PID|NOMBRE.exe\n");
        return 2;
    }
    wchar_t* end = nullptr;
    DWORD pid = static_cast<DWORD>(std::wcstoul(argv[1], &end, 10));
    if (end == argv[1] || *end != L'\0') pid = findByName(argv[1]);
    if (pid == 0) {
        std::fprintf(stderr, "procstat: no encuentro el proceso\n");
        return 1;
    }
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) {
        std::fprintf(stderr, "procstat: no puedo abrir el proceso %lu (error %lu)\n", pid, GetLastError());
        return 1;
    }
    FILETIME created, exited, kernel, user;
    PROCESS_MEMORY_COUNTERS_EX mem{};
    mem.cb = sizeof mem;
    const bool times = GetProcessTimes(h, &created, &exited, &kernel, &user) != 0;
    const bool memory = GetProcessMemoryInfo(h, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem) != 0;
    CloseHandle(h);
    std::printf("pid %lu\n", pid);
    if (times) {
        std::printf("cpu_ms %llu\nuser_ms %llu\nkernel_ms %llu\n", ms(user) + ms(kernel), ms(user), ms(kernel));
    }
    if (memory) {
        std::printf("private_bytes %llu\nworking_set %llu\npeak_working_set %llu\n",
                    static_cast<unsigned long long>(mem.PrivateUsage),
                    static_cast<unsigned long long>(mem.WorkingSetSize),
                    static_cast<unsigned long long>(mem.PeakWorkingSetSize));
    }
    std::fflush(stdout);
    return times && memory ? 0 : 1;
}
