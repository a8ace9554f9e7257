/*
 * Takes the three readings from Windows and passes them to the portable hashing code. A reading
 * that fails becomes an empty string or nullopt, so computeHWID still returns a hash.
 */
#include <windows.h>

#include <vector>

#include "base/sysproc_windows.hpp"
#include "base/text.hpp"
#include "inspect/hwid.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

std::string smbiosUUID() {
    using getTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);
    // Looked up once and kept; being static, it is usable in the lambda without a capture.
    static const auto getTable = sysProc<getTableFn>(L"kernel32.dll", "GetSystemFirmwareTable");
    if (!getTable) return {};
    return smbiosUUIDVia(
        [](void* buf, std::uint32_t size) -> std::uint32_t { return getTable(firmwareProviderRSMB, 0, buf, size); });
}

namespace {

std::optional<std::string> machineGuid() {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &raw) != ERROR_SUCCESS)
        return std::nullopt;
    uniqueRegKey key(raw);
    wchar_t buf[256];
    DWORD type = 0, bytes = sizeof buf - sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // Registry strings may be stored with or without a terminator, so the length comes from the
    // byte count and trailing NULs are cut.
    std::wstring v(buf, bytes / sizeof(wchar_t));
    while (!v.empty() && v.back() == L'\0') v.pop_back();
    return narrow(lowerW(v));
}

std::optional<std::uint32_t> systemVolumeSerial() {
    wchar_t root[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    // The call returns 0 on failure and the needed size when the buffer is too small; both are
    // refused before root is read.
    if (n < 2 || n >= MAX_PATH || root[1] != L':') return std::nullopt;
    // GetVolumeInformationW wants a root with its final backslash: C:\Windows gives C:\.
    std::wstring dir{root[0], L':', L'\\'};
    DWORD serial = 0;
    if (!GetVolumeInformationW(dir.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return std::nullopt;
    return static_cast<std::uint32_t>(serial);
}

}  // namespace

std::string computeHWID() { return hwidFromParts(smbiosUUID(), machineGuid(), systemVolumeSerial()); }

}  // namespace vt
