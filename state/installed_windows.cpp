#include "state/installed_windows.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <tuple>

#include "base/com_windows.hpp"
#include "base/exepath_windows.hpp"
#include "base/handle_windows.hpp"

namespace vt {

bool samePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

namespace {

// The same file, whatever the spelling of its path (a drive letter or Wine's Z: view of the
// same folder, a short name, another case): the volume and the file's index compared.
bool sameFile(const std::wstring& a, const std::wstring& b) {
    auto id = [](const std::wstring& p) -> std::optional<std::tuple<DWORD, DWORD, DWORD>> {
        uniqueHandle f(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!f || !GetFileInformationByHandle(f.get(), &info)) return std::nullopt;
        return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    };
    if (samePath(a, b)) return true;
    auto x = id(a);
    return x && x == id(b);
}

}  // namespace

bool runningInstalledCopy() {
    auto self = ownExePath();
    if (!self) return false;
    // Where the installer puts the program: the shell's local application data folder (the
    // package's LocalAppDataFolder), not the LOCALAPPDATA variable, which a start may have
    // pointed at another state folder.
    coString known;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, known.put()))) return false;
    std::wstring local = known.str();
    while (!local.empty() && local.back() == L'\\') local.pop_back();
    return sameFile(*self, local + L"\\Programs\\Veltrano AC\\VeltranoAC.exe");
}

}  // namespace vt
