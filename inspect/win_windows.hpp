#pragma once
// Small Win32 helpers of the host inspection: path text, file versions, process images.
// Handle owners are in base/handle_windows.hpp.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/handle_windows.hpp"
#include "inspect/cache.hpp"

namespace vt {

// Every character lower-cased (CharLowerBuffW, the system's case table).
[[nodiscard]] std::wstring lowerW(std::wstring s);

// The cache key of the file at `path`: lower-cased path, size and last write time.
// Absent when the file's attributes cannot be read.
[[nodiscard]] std::optional<fileKey> fileVersionKey(const std::string& path);

// Reads exactly `n` bytes at `offset` of the file (positioned reads, whatever the handle's
// file pointer); false when they cannot all be read.
[[nodiscard]] bool readFileAt(HANDLE f, std::uint64_t offset, void* buf, std::size_t n);

// NtQuerySystemInformation from ntdll.dll, looked up once; null when the system lacks it.
using ntQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
[[nodiscard]] ntQuerySystemInformationFn ntQuerySystemInformation();
inline constexpr LONG statusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Full path of a process's image (QueryFullProcessImageNameW); empty when it cannot be had.
[[nodiscard]] std::string imagePathOf(DWORD pid);

// The Windows folder, e.g. "C:\Windows".
[[nodiscard]] std::string windowsDir();

}  // namespace vt
