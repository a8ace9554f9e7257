#pragma once
// Owners of Win32 handles. uniqueHandle: a kernel object handle (file, mutex, event,
// process, pipe), closed with CloseHandle; both failure values of the creating APIs, null and
// INVALID_HANDLE_VALUE, mean "no handle". uniqueRegKey and uniqueService: registry keys and
// service control manager handles, whose failure value is null.
#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace vt {

class uniqueHandle {
public:
    uniqueHandle() = default;
    explicit uniqueHandle(HANDLE h) noexcept : h_(isValid(h) ? h : nullptr) {}
    uniqueHandle(uniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    uniqueHandle& operator=(uniqueHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    uniqueHandle(const uniqueHandle&) = delete;
    uniqueHandle& operator=(const uniqueHandle&) = delete;
    ~uniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }
    // Gives up ownership without closing.
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(h_, nullptr); }
    // Closes the handle held (if any) and takes `h`; false when CloseHandle failed.
    bool reset(HANDLE h = nullptr) noexcept {
        HANDLE old = std::exchange(h_, isValid(h) ? h : nullptr);
        return old ? CloseHandle(old) != 0 : true;
    }

    [[nodiscard]] static bool isValid(HANDLE h) noexcept { return h && h != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_ = nullptr;
};

struct regKeyCloser {
    void operator()(HKEY k) const noexcept { RegCloseKey(k); }
};
using uniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, regKeyCloser>;

struct scHandleCloser {
    void operator()(SC_HANDLE h) const noexcept { CloseServiceHandle(h); }
};
using uniqueService = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, scHandleCloser>;

}  // namespace vt
