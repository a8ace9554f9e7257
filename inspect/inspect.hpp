#pragma once
// Portable pieces of the host inspection: the records the platform passes around and the
// pure functions behind the checks (no Windows headers here, so they are unit-tested on
// synthetic input).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/report.hpp"
#include "base/error.hpp"

namespace vt {

// One entry of a process snapshot: the executable file name as the snapshot gives it.
struct procEntry {
    std::uint32_t pid = 0;
    std::string name;
};

// The entries of a SYSTEM_PROCESS_INFORMATION list (64-bit layout) as
// NtQuerySystemInformation(SystemProcessInformation) writes it into `buf`, which lives at
// address `at` of this process (the image names point into it). The order is the system's,
// which a Toolhelp process snapshot also gives; the idle process (id 0, no name) is named
// "[System Process]" as Toolhelp names it. An error when an entry or a name lies outside the
// buffer.
[[nodiscard]] result<std::vector<procEntry>> parseProcessInformation(std::span<const std::uint8_t> buf,
                                                                     std::uintptr_t at);

// A process named cs2.exe, with the facts that tell the game from a namesake.
struct gameCandidate {
    std::uint32_t pid = 0;
    std::string imagePath;       // full path of its image; empty when unknown
    bool visibleWindow = false;  // it has a visible top-level window
};
// The game's install layout: its image path ends in this (compared ignoring ASCII case).
inline constexpr std::string_view gameImageTail = "\\game\\bin\\win64\\cs2.exe";
// Index of the game among `c` (not empty, in snapshot order): a candidate in the install
// layout before one that is not, then one with a visible top-level window, then the first.
[[nodiscard]] std::size_t chooseGame(const std::vector<gameCandidate>& c);
[[nodiscard]] bool inGameLayout(std::string_view imagePath);

// One module loaded in the game process.
struct gameModule {
    std::string path;        // full path of the module's file
    std::uint64_t base = 0;  // load address in the game process
    std::uint32_t size = 0;  // size of the loaded image
};

// A duration as the slow-check log line writes it: rounded to the millisecond (halves away
// from zero), seconds with up to three decimals and no trailing zeros, whole hours and
// minutes in front once reached: 2.5s, 3s, 1m3.2s, 1h0m5s.
[[nodiscard]] std::string formatDuration(std::chrono::nanoseconds d);

// The last element of a Windows path (after the last "\" or "/").
[[nodiscard]] std::string baseName(std::string_view path);

// A little-endian integer read from bytes the caller has checked to be there.
template <class T>
[[nodiscard]] T readLE(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); i++) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

// A driver image path as the kernel or the service database writes it (\SystemRoot\...,
// \??\C:\..., \??\UNC\..., \Windows\..., system32\..., %SystemRoot%\..., quoted) as a normal full path.
// `systemRoot` is the Windows folder, e.g. "C:\Windows".
[[nodiscard]] std::string resolveDriverPath(std::string_view raw, std::string_view systemRoot);

// Vendor and product id (4 lowercase hex digits each) from a device hardware id such as
// "HID\VID_046D&PID_C52B&REV_1201", the Bluetooth form "...VID&0002045e_PID&0b13" or the
// Bluetooth LE form "...VID&02046d_PID&b042".
[[nodiscard]] std::optional<std::pair<std::string, std::string>> parseVidPid(std::string_view hardwareId);

// One present HID device as the device setup lists it: its hardware ids, most specific
// first, and its description.
struct hidDevice {
    std::vector<std::string> hardwareIds;
    std::string description;
};
// The input devices to report: each device by the first of its hardware ids that names a
// vendor and product; one entry per vendor and product (the first device listed gives the
// description), sorted by vendor, then product.
[[nodiscard]] std::vector<inputDeviceInfo> distinctInputDevices(const std::vector<hidDevice>& devices);

// Share of `game` covered by `other`, in whole percent: share times 100, plus 0.5, truncated.
struct rect32 {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
[[nodiscard]] std::int64_t coverPercent(const rect32& game, const rect32& other);

}  // namespace vt
