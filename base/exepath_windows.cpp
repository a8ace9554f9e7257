#include "base/exepath_windows.hpp"

#include <windows.h>

#include "base/syserr_windows.hpp"

namespace vt {

result<std::wstring> ownExePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // GetModuleFileNameW truncates silently: a result that fills the buffer may be cut.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fail("no se pudo determinar la ruta del programa: " + systemErrorText(GetLastError()));
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= 32768) return fail("no se pudo determinar la ruta del programa: la ruta es demasiado larga");
        buf.resize(buf.size() * 2);
    }
}

}  // namespace vt
