/*
 * Looks the DPI call up by name at run time instead of linking to it, so the program still starts
 * where user32 lacks that export.
 */
#include "desktop/window_windows.hpp"

#include <windows.h>

namespace vt {

void enableDPIAwareness() {
    using setCtx = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    // SetProcessDpiAwarenessContext appeared in Windows 10 1607.
    auto fn =
        reinterpret_cast<setCtx>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (fn) fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
}

}  // namespace vt
