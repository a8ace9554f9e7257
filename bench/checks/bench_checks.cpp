// Prints how long runChecks takes with all eight checks, cold (first run in the process,
// caches empty) and warm (caches filled), and how many files each run verified and hashed.
// A benchmark: it prints figures and never fails on a slow machine.
//   bench_checks.exe [game.exe [args]]   (starts that program as the game for the runs)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/text.hpp"
#include "inspect/scan_windows.hpp"
#include "inspect/sign_windows.hpp"

namespace {

const std::vector<std::string> names{"processes", "modules", "drivers",  "system",
                                     "integrity", "handles", "overlays", "devices"};

struct figures {
    double ms;
    std::uint64_t verified, hashed;
    std::size_t modules, drivers;
};

figures once(vt::winPlatform& p, std::uint32_t pid) {
    auto before = vt::fileFactStats();
    auto t0 = std::chrono::steady_clock::now();
    vt::report r = p.runChecks(names, pid);
    auto t1 = std::chrono::steady_clock::now();
    auto after = vt::fileFactStats();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), after.verified - before.verified,
            after.hashed - before.hashed, r.Modules.size(), r.Drivers.size()};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    PROCESS_INFORMATION pi{};
    if (argc > 1) {
        std::wstring cmd;
        for (int i = 1; i < argc; i++) cmd += (i > 1 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            std::fprintf(stderr, "no se pudo iniciar el juego (error %lu)\n", GetLastError());
            return 1;
        }
        Sleep(1500);  // let it load its modules
    }
    vt::winPlatform p;
    auto g = p.game();
    std::uint32_t pid = g.running ? g.pid : 0;
    std::printf("juego: %s (pid %u)\n", g.running ? "en ejecución" : "no está", pid);
    figures cold = once(p, pid);
    std::printf("frío:     %9.1f ms  verificados %llu  hasheados %llu  (módulos %zu, drivers %zu)\n", cold.ms,
                static_cast<unsigned long long>(cold.verified), static_cast<unsigned long long>(cold.hashed),
                cold.modules, cold.drivers);
    const int runs = 10;
    double total = 0, best = 1e300;
    std::uint64_t verified = 0, hashed = 0;
    for (int i = 0; i < runs; i++) {
        figures w = once(p, pid);
        total += w.ms;
        best = std::min(best, w.ms);
        verified += w.verified;
        hashed += w.hashed;
    }
    std::printf("caliente: %9.1f ms de media, %.1f ms el mejor, en %d corridas  verificados %llu  hasheados %llu\n",
                total / runs, best, runs, static_cast<unsigned long long>(verified),
                static_cast<unsigned long long>(hashed));
    if (pi.hProcess) {
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return 0;
}
