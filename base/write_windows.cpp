#include "base/write_windows.hpp"

#include <algorithm>

namespace vt {

namespace {

// One call never passes more than this: the count is a DWORD, and consoles take modest pieces.
constexpr size_t maxPiece = 1u << 30;

template <class Char, class Write>
DWORD loop(std::basic_string_view<Char> data, Write write) {
    while (!data.empty()) {
        auto piece = static_cast<DWORD>(std::min(data.size(), maxPiece));
        DWORD n = 0;
        if (!write(data.data(), piece, &n)) {
            DWORD e = GetLastError();
            return e ? e : ERROR_WRITE_FAULT;
        }
        if (n == 0) return ERROR_WRITE_FAULT;  // no progress: do not spin
        data.remove_prefix(std::min<size_t>(n, data.size()));
    }
    return 0;
}

}  // namespace

DWORD writeAll(HANDLE h, std::string_view data) {
    return loop(data, [h](const char* p, DWORD len, DWORD* n) { return WriteFile(h, p, len, n, nullptr) != 0; });
}

DWORD writeAllConsole(HANDLE h, std::wstring_view text) {
    return loop(text, [h](const wchar_t* p, DWORD len, DWORD* n) { return WriteConsoleW(h, p, len, n, nullptr) != 0; });
}

}  // namespace vt
