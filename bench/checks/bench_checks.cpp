// Prints what the host checks cost, side by side with baselines of the same work done
// plainly:
//   - all eight checks, cold (file fact caches emptied before the run) and warm (caches
//     filled), in total and per check, with the files each run verified and hashed;
//   - the baseline of a cold run: reading and SHA-256 hashing the same files once; and the
//     module list and driver paths the straightforward way next to the fast way;
//   - one game() call, over many calls, next to the Toolhelp process snapshot it replaced.
// A benchmark: it prints figures and never fails on a slow machine.
//   bench_checks.exe [game.exe [args]]   (starts that program as the game for the runs)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/scan_windows.hpp"
#include "inspect/sign_windows.hpp"
#include "reference_windows.hpp"

namespace {

using clk = std::chrono::steady_clock;

const std::vector<std::string> names{"processes", "modules", "drivers",  "system",
                                     "integrity", "handles", "overlays", "devices"};
const std::vector<std::string> parts{"lista de módulos", "processes", "modules",  "drivers", "system",
                                     "integrity",        "handles",   "overlays", "devices"};

double msSince(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }

// This process's CPU time (user + kernel) in milliseconds. Under Wine the system calls'
// work in wineserver is not included.
double cpuMs() {
    FILETIME c, e, k, u;
    if (!GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u)) return 0;
    auto ticks = [](FILETIME f) { return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
    return static_cast<double>(ticks(k) + ticks(u)) / 10000.0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The platform with every piece the dispatcher calls timed.
struct timedPlatform : vt::winPlatform {
    std::map<std::string, double> took;
    template <class F>
    auto timed(const std::string& part, F f) {
        auto t0 = clk::now();
        auto r = f();
        took[part] += msSince(t0);
        return r;
    }
    vt::result<std::vector<vt::procEntry>> listProcesses() override {
        return timed("processes", [&] { return winPlatform::listProcesses(); });
    }
    vt::result<std::vector<vt::gameModule>> listGameModules(std::uint32_t pid) override {
        return timed("lista de módulos", [&] { return winPlatform::listGameModules(pid); });
    }
    std::vector<vt::moduleInfo> modulesCheck(const std::vector<vt::gameModule>& m) override {
        return timed("modules", [&] { return winPlatform::modulesCheck(m); });
    }
    std::vector<vt::moduleInfo> driversCheck() override {
        return timed("drivers", [&] { return winPlatform::driversCheck(); });
    }
    vt::systemInfo systemState(std::uint32_t pid) override {
        return timed("system", [&] { return winPlatform::systemState(pid); });
    }
    std::vector<vt::integrityInfo> integrityCheck(std::uint32_t pid, const std::vector<vt::gameModule>& m) override {
        return timed("integrity", [&] { return winPlatform::integrityCheck(pid, m); });
    }
    vt::result<std::vector<vt::handleInfo>> handlesCheck(std::uint32_t pid) override {
        return timed("handles", [&] { return winPlatform::handlesCheck(pid); });
    }
    std::vector<vt::overlayInfo> overlaysCheck(std::uint32_t pid) override {
        return timed("overlays", [&] { return winPlatform::overlaysCheck(pid); });
    }
    std::vector<vt::inputDeviceInfo> devicesCheck() override {
        return timed("devices", [&] { return winPlatform::devicesCheck(); });
    }
};

struct run {
    double ms = 0, cpu = 0;
    std::map<std::string, double> parts;
    std::uint64_t verified = 0, hashed = 0;
    vt::report r;
};

run once(timedPlatform& p, std::uint32_t pid, bool cold) {
    if (cold) vt::clearFileFactCaches();
    p.took.clear();
    auto before = vt::fileFactStats();
    double c0 = cpuMs();
    auto t0 = clk::now();
    run out;
    out.r = p.runChecks(names, pid);
    out.ms = msSince(t0);
    out.cpu = cpuMs() - c0;
    auto after = vt::fileFactStats();
    out.parts = p.took;
    out.verified = after.verified - before.verified;
    out.hashed = after.hashed - before.hashed;
    return out;
}

// Reads and hashes every file once, as plainly as it can be done; the bytes read.
std::uint64_t readAndHash(const std::vector<std::string>& files) {
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buf(1 << 20);
    for (const auto& path : files) {
        vt::uniqueHandle f(CreateFileW(vt::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!f) continue;
        vt::sha256Hasher h;
        DWORD got = 0;
        while (ReadFile(f.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0) {
            total += got;
            (void)h.update(buf.data(), got);
        }
        (void)h.finish();
    }
    return total;
}

const char* catalogText(vt::catalogHashing h) {
    switch (h) {
        case vt::catalogHashing::none: return "el sistema no los ofrece";
        case vt::catalogHashing::system:
            return "se consultan con los hashes del sistema (CryptCATAdminCalcHashFromFileHandle2)";
        case vt::catalogHashing::own: return "se consultan con nuestros hashes, de la misma lectura";
        case vt::catalogHashing::ownNoCatalogs: return "el sistema no tiene catálogos: no se consultan";
    }
    return "";
}

template <class F>
double bestOf(int n, F f) {
    double best = 1e300;
    for (int i = 0; i < n; i++) {
        auto t0 = clk::now();
        f();
        best = std::min(best, msSince(t0));
    }
    return best;
}

// Wall and CPU time per call of `f` over `n` calls, in microseconds.
template <class F>
std::pair<double, double> perCall(int n, F f) {
    double c0 = cpuMs();
    auto t0 = clk::now();
    for (int i = 0; i < n; i++) f();
    return {msSince(t0) * 1000 / n, (cpuMs() - c0) * 1000 / n};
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
    timedPlatform p;
    auto g = p.game();
    std::uint32_t pid = g.running ? g.pid : 0;
    std::printf("juego: %s (pid %u)\n\n", g.running ? "en ejecución" : "no está", pid);

    // The first run of the process pays for loading the system's DLLs; it is not counted.
    run first = once(p, pid, true);
    // The baseline of a cold run: the same files read and hashed once, plainly. Cold runs
    // and baselines alternate, so that a busy machine weighs on both alike.
    std::set<std::string> seen;
    std::vector<std::string> files;
    for (const auto* list : {&first.r.Modules, &first.r.Drivers})
        for (const auto& m : *list)
            if (seen.insert(vt::asciiLower(m.Path)).second) files.push_back(m.Path);
    // Nine cold runs: on a loaded machine their median is steadier than that of five.
    const int coldRuns = 9, warmRuns = 10;
    std::vector<run> cold, warm;
    std::vector<double> baseMs, baseCpu;
    std::uint64_t bytes = 0;
    for (int i = 0; i < coldRuns; i++) {
        double c0 = cpuMs();
        auto t0 = clk::now();
        bytes = readAndHash(files);
        baseMs.push_back(msSince(t0));
        baseCpu.push_back(cpuMs() - c0);
        cold.push_back(once(p, pid, true));
    }
    for (int i = 0; i < warmRuns; i++) warm.push_back(once(p, pid, false));
    // Medians and bests: on a busy machine the best run is the one closest to a quiet PC.
    auto stat = [](const std::vector<run>& runs, const std::string& part, bool best) {
        std::vector<double> v;
        for (const auto& r : runs) v.push_back(part.empty() ? r.ms : (r.parts.count(part) ? r.parts.at(part) : 0));
        return best ? *std::min_element(v.begin(), v.end()) : median(v);
    };
    std::printf("%d corridas en frío (cachés vacías) y %d en caliente, ms\n", coldRuns, warmRuns);
    std::printf("  %-18s %12s %12s %12s %12s\n", "", "frío med.", "frío mejor", "cal. med.", "cal. mejor");
    auto row = [&](const char* label, const std::string& part) {
        std::printf("  %-18s %12.1f %12.1f %12.1f %12.1f\n", label, stat(cold, part, false), stat(cold, part, true),
                    stat(warm, part, false), stat(warm, part, true));
    };
    for (const auto& part : parts) row(part.c_str(), part);
    row("total", "");
    std::printf("  %-18s %12llu %12s %12llu\n", "verificados", static_cast<unsigned long long>(cold.back().verified),
                "", static_cast<unsigned long long>(warm.back().verified));
    std::printf("  %-18s %12llu %12s %12llu\n\n", "hasheados", static_cast<unsigned long long>(cold.back().hashed), "",
                static_cast<unsigned long long>(warm.back().hashed));

    std::vector<double> coldMs, coldCpu;
    for (const auto& r : cold) {
        coldMs.push_back(r.ms);
        coldCpu.push_back(r.cpu);
    }
    std::printf("línea base: leer y SHA-256 de %zu archivos (%.1f MiB) una vez: %.1f ms (CPU %.1f ms), medianas\n",
                files.size(), static_cast<double>(bytes) / (1 << 20), median(baseMs), median(baseCpu));
    std::printf("  frío / línea base: pared %.2f, CPU %.2f (medianas); pared %.2f (mejores)\n",
                median(coldMs) / median(baseMs), median(coldCpu) / median(baseCpu),
                *std::min_element(coldMs.begin(), coldMs.end()) / *std::min_element(baseMs.begin(), baseMs.end()));
    // What a cold run does to those files beyond reading and hashing them once: the
    // signature check of the modules (the embedded signature, then, for a file without one,
    // the catalogs, looked up by hashes taken in the same read as the file's digest).
    std::vector<std::string> modulePaths;
    for (const auto& m : first.r.Modules) modulePaths.push_back(m.Path);
    double verify = bestOf(coldRuns, [&] {
        vt::clearFileFactCaches();
        for (const auto& m : modulePaths) (void)vt::verifyAuthenticode(m);
    });
    double hash = bestOf(coldRuns, [&] {
        vt::clearFileFactCaches();
        for (const auto& m : files) (void)vt::fileSHA256(m);
    });
    std::printf("  de ello: verificar las firmas de %zu módulos %.1f ms, digerir los %zu archivos %.1f ms\n",
                modulePaths.size(), verify, files.size(), hash);
    std::printf("  lecturas por archivo en frío: %.2f (%llu hasheados, %zu archivos); catálogos: %s\n\n",
                static_cast<double>(cold.back().hashed) / static_cast<double>(files.size()),
                static_cast<unsigned long long>(cold.back().hashed), files.size(),
                catalogText(vt::catalogHashSource()));

    if (pid != 0) {
        double snap = bestOf(warmRuns, [&] { (void)vt::enumGameModules(pid); });
        double byOne = bestOf(warmRuns, [&] { (void)vt::reference::modulesOneByOne(pid); });
        std::printf("lista de módulos (mejor de %d): una instantánea %.2f ms, módulo por módulo %.2f ms\n", warmRuns,
                    snap, byOne);
    }
    double reg = bestOf(warmRuns, [] { (void)vt::runningDriverServices(vt::driverImageSource::registry); });
    double scm = bestOf(warmRuns, [] { (void)vt::runningDriverServices(vt::driverImageSource::serviceManager); });
    std::printf("rutas de los drivers (mejor de %d): registro %.2f ms, administrador de servicios %.2f ms\n\n",
                warmRuns, reg, scm);

    // One game() call, the way it was (a Toolhelp snapshot) and the way it is.
    const int calls = 300;
    auto oldWay = [] {
        auto list = vt::reference::toolhelpProcesses();
        if (!list) return;
        for (const auto& e : *list)
            if (vt::equalFoldAscii(e.name, "cs2.exe")) return;
    };
    vt::winPlatform fresh;
    (void)fresh.game();  // the buffer's first allocation
    auto [oldWall, oldCpu] = perCall(calls, oldWay);
    auto [newWall, newCpu] = perCall(calls, [&] { (void)fresh.game(); });
    std::printf("game(), por llamada en %d llamadas    pared µs   CPU µs\n", calls);
    std::printf("  instantánea Toolhelp                %9.1f %8.1f\n", oldWall, oldCpu);
    std::printf("  NtQuerySystemInformation            %9.1f %8.1f\n", newWall, newCpu);

    if (pi.hProcess) {
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return 0;
}
