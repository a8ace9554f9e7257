#pragma once
// The named checks and the Windows readings behind them, one unit each. winPlatform
// (scan_windows.hpp) calls them; tests may call them directly. None throws on a system
// failure: what cannot be read is left out.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/report.hpp"
#include "base/error.hpp"
#include "inspect/inspect.hpp"

namespace vt {

// processes_windows.cpp
// All running processes, from one NtQuerySystemInformation(SystemProcessInformation) call
// into a buffer kept between calls (grown when the system asks for more). Every call takes
// a fresh list, in the order a Toolhelp snapshot gives. Any thread may call; calls are
// serialised on the buffer's lock, which is held during the query.
class processLister {
public:
    [[nodiscard]] result<std::vector<procEntry>> list();

private:
    std::mutex mu;                   // guards buf
    std::vector<std::uint64_t> buf;  // 8-byte aligned, as the system wants it
};
// Pids of the processes that own a visible top-level window, sorted.
[[nodiscard]] std::vector<std::uint32_t> processesWithVisibleWindow();
// The forms of one executable name that are digested: as given, lower-cased, and both
// without their extension.
[[nodiscard]] std::vector<std::string> processNameForms(const std::string& name);
// The salted digests of the name forms of all `names`, sorted and without duplicates.
[[nodiscard]] std::vector<std::string> hashProcesses(const std::vector<std::string>& names, const std::string& salt);

// modules_windows.cpp
[[nodiscard]] result<std::vector<gameModule>> enumGameModules(std::uint32_t pid);
[[nodiscard]] std::vector<moduleInfo> checkModules(const std::vector<gameModule>& mods);

// drivers_windows.cpp
[[nodiscard]] std::vector<moduleInfo> checkDrivers();
// Where the binary paths of the driver services are read: the services' registry keys (a
// service whose value cannot be read there is asked of the manager), or the service control
// manager alone. Both give the same paths; the registry is the fast one.
enum class driverImageSource { registry, serviceManager };
// The binary paths of the running driver services, unresolved, in the manager's order.
[[nodiscard]] std::vector<std::string> runningDriverServices(driverImageSource from);
// The image paths of the loaded kernel modules and the running driver services, resolved
// and without duplicates (ignoring case), sorted by byte order.
[[nodiscard]] std::vector<std::string> driverImagePaths();

// system_windows.cpp
// Every fact but the DMA reading; game_debugger only when pid is not 0.
[[nodiscard]] systemInfo readSystemState(std::uint32_t pid);
[[nodiscard]] std::optional<bool> readKernelDMAProtection();

// integrity_windows.cpp
// The game modules compared by default (file names, matched ignoring case).
[[nodiscard]] std::vector<std::string> defaultIntegrityModules();
inline constexpr std::size_t integrityBlockSize = 4096;
// The comparison reads file and memory in pieces of this many bytes (a whole number of blocks).
inline constexpr std::uint32_t integrityChunkSize = 64 * integrityBlockSize;
[[nodiscard]] std::vector<integrityInfo> checkIntegrity(std::uint32_t pid, const std::vector<gameModule>& mods,
                                                        const std::vector<std::string>& names);
// One module's comparison (exposed for tests).
[[nodiscard]] integrityInfo compareModule(void* process, const gameModule& mod, const std::string& listedName);

// handles_windows.cpp and overlays_windows.cpp
// The image of a process as its entry reports it: path, file name and signature facts; all
// left empty (and not signed) when the image path cannot be had.
struct processImage {
    std::string path, name, signer;
    bool isSigned = false;
};
[[nodiscard]] processImage identifyProcess(std::uint32_t pid);

// handles_windows.cpp
// Processes other than the game (and this one) holding handles to it; an error when the
// system's handle information for the game cannot be had.
[[nodiscard]] result<std::vector<handleInfo>> checkHandles(std::uint32_t pid);

// overlays_windows.cpp
[[nodiscard]] std::vector<overlayInfo> checkOverlays(std::uint32_t pid);

// devices_windows.cpp
[[nodiscard]] std::vector<inputDeviceInfo> checkDevices();

}  // namespace vt
