#pragma once
// Small Win32 helpers of the host inspection: RAII owners of registry and service handles,
// path text. Kernel handles use uniqueHandle (base/handle_windows.hpp).
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/handle_windows.hpp"
#include "inspect/cache.hpp"

namespace vt {

struct regKeyCloser {
    void operator()(HKEY k) const { RegCloseKey(k); }
};
using uniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, regKeyCloser>;

struct scHandleCloser {
    void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using uniqueService = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, scHandleCloser>;

// Every character lower-cased (CharLowerBuffW, the system's case table).
[[nodiscard]] std::wstring lowerW(std::wstring s);

// The cache key of the file at `path`: lower-cased path, size and last write time.
// Absent when the file's attributes cannot be read.
[[nodiscard]] std::optional<fileKey> fileVersionKey(const std::string& path);

// Full path of a process's image (QueryFullProcessImageNameW); empty when it cannot be had.
[[nodiscard]] std::string imagePathOf(DWORD pid);

// The Windows folder, e.g. "C:\Windows".
[[nodiscard]] std::string windowsDir();

}  // namespace vt
