#pragma once
// The hardware identifier: SHA-256 over the SMBIOS system UUID, the machine GUID and the
// system volume's serial number. The table walk and the joining are portable; the readings
// are in hwid_windows.cpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace vt {

// "RSMB" as a big-endian number: the raw SMBIOS firmware table provider.
inline constexpr std::uint32_t firmwareProviderRSMB = 0x52534D42;
// Largest raw SMBIOS table accepted.
inline constexpr std::size_t smbiosMaxSize = 1048576;

// The System Information (type 1) UUID of a raw SMBIOS table as GetSystemFirmwareTable
// returns it (8-byte header, then the structures): 32 lowercase hex digits in stored byte
// order, or empty when the table is short, malformed or has no usable type 1 structure.
[[nodiscard]] std::string smbiosUUIDFromTable(std::span<const std::uint8_t> raw);

// The raw SMBIOS table as GetSystemFirmwareTable gives it: copies the table into `buf` when
// `size` is large enough (nothing when `buf` is null) and returns the table's size, 0 when
// it cannot be read.
using firmwareTableReader = std::function<std::uint32_t(void* buf, std::uint32_t size)>;
// The type 1 UUID read through `read`: the size first, then a buffer of that size. Empty when
// the size is 0 or larger than smbiosMaxSize, when the second call gives 0 or more than the
// buffer holds, or when the table has no usable UUID.
[[nodiscard]] std::string smbiosUUIDVia(const firmwareTableReader& read);

// The text that is hashed: "smbios:<uuid>", then "machineguid:<guid lower-cased>" and
// "volume:<serial, least significant byte first>" when present, joined by "|".
[[nodiscard]] std::string hwidText(const std::string& uuid, const std::optional<std::string>& machineGuid,
                                   std::optional<std::uint32_t> volumeSerial);
// SHA-256 of hwidText as 64 lowercase hex digits.
[[nodiscard]] std::string hwidFromParts(const std::string& uuid, const std::optional<std::string>& machineGuid,
                                        std::optional<std::uint32_t> volumeSerial);

// Windows readings (hwid_windows.cpp). Neither ever fails.
[[nodiscard]] std::string smbiosUUID();
[[nodiscard]] std::string computeHWID();

}  // namespace vt
