// Prints what keeping the copy of an accepted report costs the agent's task, for a small
// report (as under Wine) and a large one (as on a gaming PC with many drivers and modules):
//   - encoding the report (done once, for the request and the copy alike);
//   - saving the copy (body and facts, each through a ".tmp" file, flushed and renamed), beside
//     the baseline of writing the same bytes once with no flush and no rename;
//   - reading it back at start, and the summary the page gets (the body parsed once);
//   - copying the agent's status with and without a report summary (every status change).
// A benchmark: it prints figures and never fails on a slow machine.
//   bench_report_copy.exe [folder]   (a scratch folder; the temporary folder by default)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "state/report_copy_windows.hpp"
#include "base/text.hpp"

namespace {

using clk = std::chrono::steady_clock;

template <class F>
double medianMs(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = clk::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

vt::report sample(int hashes, int drivers, int modules, int devices) {
    vt::report r;
    r.ProcessSalt = std::string(32, 'a');
    for (int i = 0; i < hashes; ++i) r.ProcessHashes.push_back(std::string(60, 'b') + vt::strf("%04d", i));
    for (int i = 0; i < drivers; ++i) {
        std::string name = vt::strf("driver%03d.sys", i);
        r.Drivers.push_back({name, "C:\\Windows\\System32\\drivers\\" + name, true, "", std::string(64, 'c')});
    }
    for (int i = 0; i < modules; ++i) {
        std::string name = vt::strf("module%03d.dll", i);
        r.Modules.push_back({name, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\cs2\\" + name, true,
                             "Valve Corp.", std::string(64, 'd')});
    }
    for (int i = 0; i < devices; ++i) r.InputDevices.push_back({"046d", vt::strf("%04x", i), "Dispositivo & teclado"});
    r.System = vt::systemInfo{false, true, true, false, false, true, false, true};
    return r;
}

void plainWrite(const std::string& path, const std::string& bytes) {
    HANDLE f = CreateFileW(vt::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    (void)WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                         ("vt-bench-report-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    const std::string d = vt::narrow(dir.wstring());
    const std::vector<std::string> checks{"devices", "drivers", "modules", "processes", "system"};
    struct shape {
        const char* name;
        vt::report r;
    };
    const shape shapes[] = {{"pequeño (como en Wine)", sample(20, 6, 0, 2)},
                            {"grande (PC de juego)", sample(450, 220, 160, 30)}};
    const int runs = 50;
    std::printf("%-24s %9s %10s %10s %10s %10s %10s %10s\n", "informe", "bytes", "codificar", "guardar", "escribir*",
                "leer", "resumen", "legible");
    for (const auto& s : shapes) {
        std::string body;
        const double enc = medianMs(runs, [&] { body = vt::toJSON(s.r); });
        vt::fileReportStore store(d);
        const vt::sentReport sent{std::chrono::system_clock::now(), checks, body};
        const double save = medianMs(runs, [&] { (void)store.save(sent); });
        const double plain = medianMs(runs, [&] { plainWrite(d + "\\plain.json", body); });
        const double load = medianMs(runs, [&] { (void)store.load(); });
        vt::reportSummary sum;
        const double summary = medianMs(runs, [&] { sum = vt::summarizeReport(sent, true); });
        // "Ver el informe completo": the readable copy laid out from the exact one and written.
        const double readable = medianMs(runs, [&] { (void)store.writeReadable(); });
        std::printf("%-24s %9zu %8.3f ms %7.3f ms %7.3f ms %7.3f ms %7.3f ms %7.3f ms\n", s.name, body.size(), enc,
                    save, plain, load, summary, readable);
    }
    std::printf("* escribir: los mismos bytes en un solo WriteFile, sin .tmp, sin vaciar al disco y sin renombrar\n");

    vt::status bare;
    vt::status withReport;
    withReport.LastReport =
        vt::summarizeReport({std::chrono::system_clock::now(), checks, vt::toJSON(shapes[1].r)}, true);
    const int copies = 100000;
    volatile std::size_t sink = 0;
    auto copyUs = [&](const vt::status& s) {
        return medianMs(5,
                        [&] {
                            for (int i = 0; i < copies; ++i) {
                                vt::status c = s;
                                sink = sink + c.LastReport.Checks.size();
                            }
                        }) *
               1000.0 / copies;
    };
    std::printf("copia del estado del agente: %.3f us sin informe, %.3f us con el resumen (%zu chequeos)\n",
                copyUs(bare), copyUs(withReport), withReport.LastReport.Checks.size());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
