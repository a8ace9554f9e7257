/*
 * Collects security facts about the running system from the kernel, the firmware, the registry and
 * the TPM service. readSystemState runs the probes one after another and merges their answers into
 * one systemInfo; the only outside input is a process id for the debugger probe. A probe that gets
 * no answer leaves its fields as they were or returns an empty optional, so one failure does not
 * stop the others. readKernelDMAProtection stands apart and is not part of that sweep.
 */
#include <windows.h>

#include "base/sysproc_windows.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

namespace {

// Information classes of NtQuerySystemInformation used here.
constexpr ULONG systemKernelDebuggerInformation = 35;
constexpr ULONG systemCodeIntegrityInformation = 103;
constexpr ULONG systemDmaGuardPolicyInformation = 202;

constexpr ULONG codeIntegrityTestSign = 0x02;   // CODEINTEGRITY_OPTION_TESTSIGN
constexpr ULONG codeIntegrityHvciKmci = 0x400;  // CODEINTEGRITY_OPTION_HVCI_KMCI_ENABLED

// KEY_WOW64_64KEY makes a 32-bit process read the 64-bit registry view too. The buffer holds four
// bytes, so a longer value fails in the query, and a short value of another type is refused by the
// type check.
std::optional<DWORD> regDword(const wchar_t* path, const wchar_t* value) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS)
        return std::nullopt;
    uniqueRegKey key(raw);
    DWORD type = 0, v = 0, size = sizeof v;
    if (RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return v;
}

void codeIntegrity(systemInfo& s) {
    auto q = ntQuerySystemInformation();
    if (!q) return;
    struct {
        ULONG Length;
        ULONG CodeIntegrityOptions;
    } ci{sizeof ci, 0};
    // Length has to hold the structure's size before the call. A negative status is a failure and
    // leaves both fields untouched. Options of 0x402, for example, set both TestSigning and HVCI.
    if (q(systemCodeIntegrityInformation, &ci, sizeof ci, nullptr) < 0) return;
    s.TestSigning = (ci.CodeIntegrityOptions & codeIntegrityTestSign) != 0;
    s.HVCI = (ci.CodeIntegrityOptions & codeIntegrityHvciKmci) != 0;
}

void kernelDebugger(systemInfo& s) {
    auto q = ntQuerySystemInformation();
    if (!q) return;
    struct {
        BOOLEAN KernelDebuggerEnabled;
        BOOLEAN KernelDebuggerNotPresent;
    } kd{};
    if (q(systemKernelDebuggerInformation, &kd, sizeof kd, nullptr) < 0) return;
    // Both flags are needed: debugging can be enabled at boot while no debugger is attached, which
    // gives false here.
    s.KernelDebugger = kd.KernelDebuggerEnabled && !kd.KernelDebuggerNotPresent;
}

std::optional<bool> secureBoot() {
    // The firmware variable needs SeSystemEnvironmentPrivilege, which a user process rarely
    // holds; the boot manager also records the state in the registry.
    BYTE v = 0;
    DWORD n = GetFirmwareEnvironmentVariableW(L"SecureBoot", L"{8be4df61-93ca-11d2-aa0d-00e098032b8c}", &v, sizeof v);
    // The call returns the number of bytes stored, and 0 on failure, so 1 means the variable was
    // read.
    if (n == 1) return v != 0;
    // Saved before regDword runs, since its calls may overwrite the thread's last error, which is
    // tested further down.
    DWORD err = GetLastError();
    if (auto reg = regDword(L"SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State", L"UEFISecureBootEnabled"))
        return *reg != 0;
    // ERROR_INVALID_FUNCTION: the firmware is not UEFI, so there is no Secure Boot.
    if (err == ERROR_INVALID_FUNCTION) return false;
    return std::nullopt;
}

std::optional<bool> tpm2() {
    struct tpmDeviceInfo {
        UINT32 structVersion;
        UINT32 tpmVersion;
        UINT32 tpmInterfaceType;
        UINT32 tpmImpRevision;
    };
    using getDeviceInfoFn = UINT32(WINAPI*)(UINT32, PVOID);
    static const auto f = sysProc<getDeviceInfoFn>(L"tbs.dll", "Tbsi_GetDeviceInfo");
    if (!f) return std::nullopt;
    tpmDeviceInfo info{};
    info.structVersion = 1;
    if (f(sizeof info, &info) != 0) return false;  // no TPM, or the service cannot tell
    return info.tpmVersion == 2;                   // TPM_VERSION_20
}

std::optional<bool> gameDebugger(std::uint32_t pid) {
    uniqueHandle p(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    // The limited right is tried when the full one is refused. If both fail the answer is absent,
    // not false.
    if (!p) p.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p) return std::nullopt;
    BOOL present = FALSE;
    if (!CheckRemoteDebuggerPresent(p.get(), &present)) return std::nullopt;
    return present != FALSE;
}

}  // namespace

std::optional<bool> readKernelDMAProtection() {
    auto q = ntQuerySystemInformation();
    if (!q) return std::nullopt;
    struct {
        BOOLEAN DmaGuardPolicyEnabled;
    } dg{};
    if (q(systemDmaGuardPolicyInformation, &dg, sizeof dg, nullptr) < 0) return std::nullopt;
    return dg.DmaGuardPolicyEnabled != 0;
}

systemInfo readSystemState(std::uint32_t pid) {
    systemInfo s;
    codeIntegrity(s);
    s.SecureBoot = secureBoot();
    kernelDebugger(s);
    // A pid of 0 skips the probe and leaves GameDebugger as initialised.
    if (pid != 0) s.GameDebugger = gameDebugger(pid);
    s.TPM2 = tpm2();
    if (auto v = regDword(L"SYSTEM\\CurrentControlSet\\Control\\CI\\Config", L"VulnerableDriverBlocklistEnable"))
        s.VulnerableDriverBlocklist = *v != 0;
    return s;
}

}  // namespace vt
