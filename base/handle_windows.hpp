#pragma once
// Owners of Win32 handles: uniqueOwner<H, close> holds one handle of type H and gives it to
// `close` (the API that ends it) when it is reset or goes out of scope. Null and
// INVALID_HANDLE_VALUE both mean "no handle" (the failure values of the creating APIs), so a
// failed creation can be taken as it is and tested with `if (!h)`. The aliases below are the
// owners the program uses; a room that needs one more names it beside its use.
#include <windows.h>

#include <type_traits>
#include <utility>

namespace vt {

template <class H, auto close>
class uniqueOwner {
public:
    uniqueOwner() = default;
    explicit uniqueOwner(H h) noexcept : h_(isValid(h) ? h : H{}) {}
    uniqueOwner(uniqueOwner&& o) noexcept : h_(std::exchange(o.h_, H{})) {}
    uniqueOwner& operator=(uniqueOwner&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, H{}));
        return *this;
    }
    uniqueOwner(const uniqueOwner&) = delete;
    uniqueOwner& operator=(const uniqueOwner&) = delete;
    ~uniqueOwner() { reset(); }

    [[nodiscard]] H get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != H{}; }
    // Gives up ownership without closing.
    [[nodiscard]] H release() noexcept { return std::exchange(h_, H{}); }
    // Closes the handle held (if any) and takes `h`; false when the close failed.
    bool reset(H h = H{}) noexcept {
        const H old = std::exchange(h_, isValid(h) ? h : H{});
        return old == H{} || closed(old);
    }
    // For an API that returns the handle through an out parameter: closes the one held and
    // gives the address of the empty slot.
    [[nodiscard]] H* put() noexcept {
        reset();
        return &h_;
    }

    [[nodiscard]] static bool isValid(H h) noexcept {
        return h != H{} && reinterpret_cast<const void*>(h) != INVALID_HANDLE_VALUE;
    }

private:
    // What each kind of close function returns on success: TRUE (BOOL), ERROR_SUCCESS or
    // STATUS_SUCCESS (LONG: LSTATUS, NTSTATUS), null (LocalFree) or nothing.
    static bool closed(H h) noexcept {
        using R = decltype(close(h));
        if constexpr (std::is_void_v<R>) {
            close(h);
            return true;
        } else if constexpr (std::is_same_v<R, BOOL>) {
            return close(h) != FALSE;
        } else if constexpr (std::is_same_v<R, LONG>) {
            return close(h) == 0;
        } else {
            static_assert(std::is_pointer_v<R>, "a close function returns BOOL, LONG, a pointer or nothing");
            return close(h) == nullptr;
        }
    }

    H h_{};
};

// A kernel object handle (file, mutex, event, process, thread, pipe, snapshot).
using uniqueHandle = uniqueOwner<HANDLE, CloseHandle>;
// A registry key.
using uniqueRegKey = uniqueOwner<HKEY, RegCloseKey>;
// A service control manager handle.
using uniqueService = uniqueOwner<SC_HANDLE, CloseServiceHandle>;
// A FindFirstFile search.
using uniqueFind = uniqueOwner<HANDLE, FindClose>;
// Memory the system allocated with LocalAlloc for the caller.
using uniqueLocal = uniqueOwner<HLOCAL, LocalFree>;

}  // namespace vt
