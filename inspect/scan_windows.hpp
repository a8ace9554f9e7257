#pragma once
// winPlatform: the Windows host platform of the agent. It finds the game, computes the
// hardware identifier once, caches the DMA-protection reading for 10 minutes and runs the
// named checks into a report. Default-constructible; nothing to release.
//
// The Windows operations and the checks are virtual so that a test can replace the ones
// Wine cannot make fail or succeed (a module list that cannot be taken, a handle list that
// cannot be read); the clock is replaceable for the DMA cache and the slow-check timer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/status.hpp"
#include "api/report.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/inspect.hpp"

namespace vt {

// A monotonic instant; the zero value means "never".
using monoTime = std::chrono::steady_clock::time_point;

class winPlatform : public platform {
public:
    winPlatform() = default;
    winPlatform(const winPlatform&) = delete;
    winPlatform& operator=(const winPlatform&) = delete;

    [[nodiscard]] std::optional<bool> dmaProtection() override;
    [[nodiscard]] gameProcess game() override;
    [[nodiscard]] std::string hwid() override;
    [[nodiscard]] report runChecks(const std::vector<std::string>& names, std::uint32_t pid) override;

    // Windows operations the dispatcher relies on.
    [[nodiscard]] virtual result<std::vector<procEntry>> listProcesses();
    [[nodiscard]] virtual result<std::vector<gameModule>> listGameModules(std::uint32_t pid);
    [[nodiscard]] virtual std::string processImagePath(std::uint32_t pid);
    // Pids owning a visible top-level window, sorted; asked only to tell two games apart.
    [[nodiscard]] virtual std::vector<std::uint32_t> windowOwners();
    [[nodiscard]] virtual std::optional<bool> kernelDMAProtection();
    // All facts of "system", the DMA state read afresh; game_debugger only when pid != 0.
    [[nodiscard]] virtual systemInfo systemState(std::uint32_t pid);
    [[nodiscard]] virtual std::string computeHwid();

    // The checks behind the names (see checks_windows.hpp).
    [[nodiscard]] virtual std::vector<moduleInfo> modulesCheck(const std::vector<gameModule>& mods);
    [[nodiscard]] virtual std::vector<moduleInfo> driversCheck();
    [[nodiscard]] virtual std::vector<integrityInfo> integrityCheck(std::uint32_t pid,
                                                                    const std::vector<gameModule>& mods);
    [[nodiscard]] virtual result<std::vector<handleInfo>> handlesCheck(std::uint32_t pid);
    [[nodiscard]] virtual std::vector<overlayInfo> overlaysCheck(std::uint32_t pid);
    [[nodiscard]] virtual std::vector<inputDeviceInfo> devicesCheck();

    // Replaceable for tests: the clock of the DMA cache and of the slow-check timer.
    std::function<monoTime()> now = [] { return std::chrono::steady_clock::now(); };
    // The game modules "integrity" compares, by file name (set before use; not guarded).
    std::vector<std::string> integrityModules = defaultIntegrityModules();

    static constexpr std::chrono::seconds dmaCacheFor{600};
    static constexpr std::chrono::seconds slowCheck{2};

private:
    void runOne(report& r, const std::string& name, std::uint32_t pid, const std::vector<gameModule>* mods);

    processLister procs;  // the process list's buffer, kept between calls
    std::once_flag hwidOnce;
    std::string hwidVal;
    std::mutex dmaMu;  // guards dmaAt and dmaValue; held during the reading
    monoTime dmaAt{};
    std::optional<bool> dmaValue;
};

}  // namespace vt
