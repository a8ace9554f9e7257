#pragma once
// Run-time lookup of a system function that older Windows versions (or Wine) may lack.
//
//   static const auto f = sysProc<fnType>(L"ntdll.dll", "NtQuerySystemInformation");
//   if (!f) return ...;  // skip the step, or use its documented default
//
// Callers keep the result in a function-local static, so the lookup runs once per process.
// A DLL already mapped is found with GetModuleHandleW; otherwise it is loaded from System32
// only (never from the program's folder or the current directory) and stays loaded for the
// life of the process, since the pointer is kept.
#include <windows.h>

namespace vt {

// The export `name` of a module the caller holds, as the caller's function type; null when
// the module has no such export.
template <class F>
[[nodiscard]] F procFrom(HMODULE m, const char* name) noexcept {
    // FARPROC to the caller's type through void*: -Wcast-function-type sees no direct cast.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

template <class F>
[[nodiscard]] F sysProc(const wchar_t* dll, const char* name) noexcept {
    HMODULE m = GetModuleHandleW(dll);
    if (!m) m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return nullptr;
    return procFrom<F>(m, name);
}

}  // namespace vt
