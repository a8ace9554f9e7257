/*
 * Answers the agent's questions about the host by forwarding to the inspect functions, and
 * assembles the named checks into one report. runChecks lists the game's modules once and passes
 * that list through runOne, so the checks that need it work from the same snapshot. Internal calls
 * go through the virtual methods, so an override also takes effect inside game(), hwid(),
 * dmaProtection() and the checks. The hardware identifier and the DMA reading are kept between
 * calls, each with its own synchronisation.
 */
#include "inspect/scan_windows.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "inspect/hwid.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

result<std::vector<procEntry>> winPlatform::listProcesses() { return procs.list(); }
result<std::vector<gameModule>> winPlatform::listGameModules(std::uint32_t pid) { return enumGameModules(pid); }
std::string winPlatform::processImagePath(std::uint32_t pid) { return imagePathOf(pid); }
std::vector<std::uint32_t> winPlatform::windowOwners() { return processesWithVisibleWindow(); }
std::optional<bool> winPlatform::kernelDMAProtection() { return readKernelDMAProtection(); }
std::string winPlatform::computeHwid() { return computeHWID(); }

systemInfo winPlatform::systemState(std::uint32_t pid) {
    systemInfo s = readSystemState(pid);
    // Overwrites the field with a direct reading through the virtual call; the cache of
    // dmaProtection() is neither used nor refreshed.
    s.KernelDMAProtection = kernelDMAProtection();
    return s;
}

std::vector<moduleInfo> winPlatform::modulesCheck(const std::vector<gameModule>& mods) { return checkModules(mods); }
std::vector<moduleInfo> winPlatform::driversCheck() { return checkDrivers(); }
std::vector<integrityInfo> winPlatform::integrityCheck(std::uint32_t pid, const std::vector<gameModule>& mods) {
    return checkIntegrity(pid, mods, integrityModules);
}
result<std::vector<handleInfo>> winPlatform::handlesCheck(std::uint32_t pid) { return checkHandles(pid); }
std::vector<overlayInfo> winPlatform::overlaysCheck(std::uint32_t pid) { return checkOverlays(pid); }
std::vector<inputDeviceInfo> winPlatform::devicesCheck() { return checkDevices(); }

gameProcess winPlatform::game() {
    auto list = listProcesses();
    if (!list) return {};
    std::vector<gameCandidate> named;
    for (const auto& p : *list)
        if (equalFoldAscii(p.name, "cs2.exe")) named.push_back({p.pid, {}, false});
    if (named.empty()) return {};
    if (named.size() > 1) {
        // A namesake must not pass for the game: ask for the facts that tell them apart.
        // The windows only matter when the install layout does not settle it.
        int inLayout = 0;
        for (auto& c : named) {
            c.imagePath = processImagePath(c.pid);
            if (inGameLayout(c.imagePath)) inLayout++;
        }
        // Exactly one path in the layout settles it. With none, or with two installed copies
        // running, window ownership is gathered as well.
        if (inLayout != 1) {
            auto owners = windowOwners();
            for (auto& c : named) c.visibleWindow = std::binary_search(owners.begin(), owners.end(), c.pid);
        }
    }
    // chooseGame yields an index into the list, which cannot be empty here. A single candidate
    // arrives with no path or window facts filled in.
    return {named[chooseGame(named)].pid, true};
}

std::string winPlatform::hwid() {
    // If computeHwid throws, the flag stays unset and the next call tries again; any returned
    // value, even an empty one, is kept for the object's lifetime.
    std::call_once(hwidOnce, [this] { hwidVal = computeHwid(); });
    return hwidVal;
}

std::optional<bool> winPlatform::dmaProtection() {
    std::lock_guard lk(dmaMu);
    monoTime t = now();
    // A reading exactly 600 s old is still served. An absent result is cached like any other, so
    // it is not retried until it expires.
    if (dmaAt == monoTime{} || t - dmaAt > dmaCacheFor) {
        dmaValue = kernelDMAProtection();
        dmaAt = t;
    }
    return dmaValue;
}

void winPlatform::runOne(report& r, const std::string& name, std::uint32_t pid, const std::vector<gameModule>* mods) {
    if (name == "processes") {
        auto list = listProcesses();
        if (!list) return;
        auto salt = newProcessSalt();
        if (!salt) return;
        std::vector<std::string> names;
        names.reserve(list->size());
        for (const auto& p : *list) names.push_back(p.name);
        r.ProcessHashes = hashProcesses(names, *salt);
        // Moved only after hashing has used it, so the report gets hashes and salt together or, on
        // the early returns, neither.
        r.ProcessSalt = std::move(*salt);
    } else if (name == "modules") {
        // A null list means it could not be taken and skips the check; an empty list still runs
        // it.
        if (pid != 0 && mods) r.Modules = modulesCheck(*mods);
    } else if (name == "drivers") {
        r.Drivers = driversCheck();
    } else if (name == "system") {
        r.System = systemState(pid);
    } else if (name == "integrity") {
        if (pid != 0 && mods) r.Integrity = integrityCheck(pid, *mods);
    } else if (name == "handles") {
        if (pid == 0) return;
        auto h = handlesCheck(pid);
        // A failed handle reading is named in the report, which tells it apart from a reading that
        // found nothing.
        if (h)
            r.Handles = std::move(*h);
        else
            r.Unavailable.push_back("handles");
    } else if (name == "overlays") {
        if (pid != 0) r.Overlays = overlaysCheck(pid);
    } else if (name == "devices") {
        r.InputDevices = devicesCheck();
    }
}

report winPlatform::runChecks(const std::vector<std::string>& names, std::uint32_t pid) {
    report r;
    std::optional<std::vector<gameModule>> mods;
    if (pid != 0) {
        // A thrown exception counts the same as an error result: the remaining checks still run,
        // without a module list.
        try {
            auto m = listGameModules(pid);
            if (m) mods = std::move(*m);
        } catch (...) {
        }
        if (!mods) logLine("chequeo incompleto");
    }
    for (const auto& name : names) {
        monoTime start = now();
        try {
            runOne(r, name, pid, mods ? &*mods : nullptr);
        } catch (...) {
            // A failing check leaves its field as it was and never stops the others.
        }
        // Measured after the catch, so a check that threw is timed too.
        auto took = now() - start;
        if (took > slowCheck)
            logf("un chequeo tardó %s",
                 formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(took)).c_str());
    }
    return r;
}

}  // namespace vt
