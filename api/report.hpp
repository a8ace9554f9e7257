#pragma once
// The check report: the result of one run of named host checks, sent as the body of the
// report request. Field order is the JSON member order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vt {

struct moduleInfo {
    std::string Name;     // "name": last element of Path
    std::string Path;     // "path"
    bool Signed = false;  // "signed"
    std::string Signer;   // "signer"
    std::string SHA256;   // "sha256": empty when the file could not be read
};

struct systemInfo {
    std::optional<bool> TestSigning;                // "test_signing"
    std::optional<bool> HVCI;                       // "hvci"
    std::optional<bool> SecureBoot;                 // "secure_boot"
    std::optional<bool> KernelDebugger;             // "kernel_debugger"
    std::optional<bool> GameDebugger;               // "game_debugger"
    std::optional<bool> TPM2;                       // "tpm2"
    std::optional<bool> KernelDMAProtection;        // "kernel_dma_protection"
    std::optional<bool> VulnerableDriverBlocklist;  // "vulnerable_driver_blocklist"
};

struct integrityInfo {
    std::string Module;                 // "module"
    bool OK = false;                    // "ok"
    std::int64_t MismatchedBlocks = 0;  // "mismatched_blocks"
    std::int64_t TotalBlocks = 0;       // "total_blocks"
    std::string Reason;                 // "reason": left out when empty
};

struct handleInfo {
    std::string Process;       // "process"
    std::string Path;          // "path"
    std::uint32_t PID = 0;     // "pid"
    std::uint32_t Access = 0;  // "access": OR of the handles' access masks
    bool Signed = false;       // "signed"
    std::string Signer;        // "signer"
};

struct overlayInfo {
    std::string Process;        // "process"
    std::string Path;           // "path"
    std::uint32_t PID = 0;      // "pid"
    std::uint32_t ExStyle = 0;  // "ex_style"
    std::int64_t CoverPct = 0;  // "cover_pct": 0..100
    bool Signed = false;        // "signed"
    std::string Signer;         // "signer"
};

struct inputDeviceInfo {
    std::string VID;          // "vid": 4 lowercase hex digits
    std::string PID;          // "pid": 4 lowercase hex digits (a product id)
    std::string Description;  // "description": left out when empty
};

// The checks this version can run, by the names the service asks for.
inline constexpr std::array<std::string_view, 8> checkNames = {"processes", "modules", "drivers",  "system",
                                                               "integrity", "handles", "overlays", "devices"};
[[nodiscard]] inline bool knownCheck(std::string_view name) {
    return std::find(checkNames.begin(), checkNames.end(), name) != checkNames.end();
}

// Reasons of an integrity entry whose comparison could not be made.
inline constexpr const char* integrityReasonFile = "no se pudo leer el archivo";
inline constexpr const char* integrityReasonMemory = "no se pudo leer la memoria del juego";

struct report {
    bool GameRunning = false;                   // "game_running": set by the caller
    std::string ProcessSalt;                    // "process_salt"
    std::vector<std::string> ProcessHashes;     // "process_hashes"
    std::vector<moduleInfo> Modules;            // "modules"
    std::vector<moduleInfo> Drivers;            // "drivers"
    std::optional<systemInfo> System;           // "system"
    std::vector<integrityInfo> Integrity;       // "integrity"
    std::vector<handleInfo> Handles;            // "handles"
    std::vector<overlayInfo> Overlays;          // "overlays"
    std::vector<inputDeviceInfo> InputDevices;  // "input_devices"
    std::vector<std::string> Unavailable;       // "unavailable"

    // True when no result list has an entry, there is no system section and nothing is
    // unavailable; the game flag and the salt do not count.
    [[nodiscard]] bool empty() const;
};

// The report as the service expects it: compact JSON, members in field order, empty fields
// left out, "<", ">", "&", U+2028 and U+2029 escaped.
[[nodiscard]] std::string toJSON(const report& r);
[[nodiscard]] std::string toJSON(const systemInfo& s);

// A new salt for the process digests: 16 random bytes as 32 lowercase hex digits.
[[nodiscard]] result<std::string> newProcessSalt();
// The sorted, duplicate-free salted digests of the given name forms:
// SHA-256 of salt + "|" + form, as 64 lowercase hex digits each.
[[nodiscard]] std::vector<std::string> hashNameForms(const std::string& salt, const std::vector<std::string>& forms);

}  // namespace vt
