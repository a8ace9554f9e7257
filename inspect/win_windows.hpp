#pragma once
// Small Win32 helpers of the host inspection: RAII handles and path text.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "inspect/cache.hpp"

namespace vt {

// A kernel handle closed with CloseHandle; `invalid` is the failure value of the API that
// produced it (null for most, INVALID_HANDLE_VALUE for CreateFile and snapshots).
template <bool invalidIsMinusOne>
class kernelHandle {
public:
    kernelHandle() = default;
    explicit kernelHandle(HANDLE h) : h_(h) {}
    kernelHandle(kernelHandle&& o) noexcept : h_(o.release()) {}
    kernelHandle& operator=(kernelHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    kernelHandle(const kernelHandle&) = delete;
    kernelHandle& operator=(const kernelHandle&) = delete;
    ~kernelHandle() { reset(); }

    [[nodiscard]] HANDLE get() const { return h_; }
    [[nodiscard]] explicit operator bool() const { return h_ != bad(); }
    HANDLE release() {
        HANDLE h = h_;
        h_ = bad();
        return h;
    }
    void reset(HANDLE h = bad()) {
        if (h_ != bad() && h_ != nullptr) CloseHandle(h_);
        h_ = h;
    }

private:
    static HANDLE bad() { return invalidIsMinusOne ? INVALID_HANDLE_VALUE : nullptr; }
    HANDLE h_ = bad();
};
using uniqueHandle = kernelHandle<false>;  // OpenProcess, CreateEvent, DuplicateHandle, ...
using uniqueFile = kernelHandle<true>;     // CreateFile, CreateToolhelp32Snapshot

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
