/*
 * Small Win32 helpers that turn paths, file attributes and process ids into plain values. Failures
 * come back as an empty optional, false, an empty string or a fixed default, and the error code is
 * not passed on.
 */
#include "inspect/win_windows.hpp"

#include "base/sysproc_windows.hpp"
#include "base/text.hpp"

namespace vt {

std::wstring lowerW(std::wstring s) {
    if (!s.empty()) CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

std::optional<fileKey> fileVersionKey(const std::string& path) {
    std::wstring w = widen(path);
    // c_str() would end at an embedded NUL, so the attributes would belong to a different file
    // than the key's path.
    if (w.find(L'\0') != std::wstring::npos) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) return std::nullopt;
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    fileKey k;
    k.path = narrow(lowerW(w));
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
    k.size = static_cast<std::int64_t>((std::uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow);
    k.mtime = (std::uint64_t{a.ftLastWriteTime.dwHighDateTime} << 32) | a.ftLastWriteTime.dwLowDateTime;
    return k;
}

bool readFileAt(HANDLE f, std::uint64_t offset, void* buf, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (n > 0) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(offset);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // ReadFile counts in a DWORD, so large requests go in pieces of at most 1 GiB; 2.5 GiB
        // takes at least three reads. Zero bytes read means the end of the file came first.
        DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), got = 0;
        if (!ReadFile(f, p, chunk, &got, &ov) || got == 0) return false;
        p += got;
        offset += got;
        n -= got;
    }
    return true;
}

ntQuerySystemInformationFn ntQuerySystemInformation() {
    static const auto f = sysProc<ntQuerySystemInformationFn>(L"ntdll.dll", "NtQuerySystemInformation");
    return f;
}

std::string imagePathOf(DWORD pid) {
    uniqueHandle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p) return {};
    std::wstring buf(32768, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    // On input n is the buffer's capacity, on success the length without the NUL.
    if (!QueryFullProcessImageNameW(p.get(), 0, buf.data(), &n)) return {};
    buf.resize(n);
    return narrow(buf);
}

std::string windowsDir() {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return "C:\\Windows";
    return narrow(std::wstring_view(buf, n));
}

}  // namespace vt
