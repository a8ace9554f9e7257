#pragma once
// Portable pieces of the host inspection: the records the platform passes around and the
// pure functions behind the checks (no Windows headers here, so they are unit-tested on
// synthetic input).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

// One entry of a process snapshot: the executable file name as the snapshot gives it.
struct procEntry {
    std::uint32_t pid = 0;
    std::string name;
};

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
// "HID\VID_046D&PID_C52B&REV_1201" or the Bluetooth form "...VID&0002045e_PID&0b13".
[[nodiscard]] std::optional<std::pair<std::string, std::string>> parseVidPid(std::string_view hardwareId);

// Share of `game` covered by `other`, in whole percent: share times 100, plus 0.5, truncated.
struct rect32 {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
[[nodiscard]] std::int64_t coverPercent(const rect32& game, const rect32& other);

}  // namespace vt
