#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <cwchar>
#include <utility>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/sign_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

result<std::vector<gameModule>> enumGameModules(std::uint32_t pid) {
    // One module snapshot gives path, base and size of every module, in the loader's order,
    // at a fraction of the cost of asking for each module's facts apart (GetModuleFileNameExW
    // and GetModuleInformation read the game's memory once per module).
    uniqueHandle snap;
    for (int attempt = 0; attempt < 8 && !snap; attempt++) {
        // TH32CS_SNAPMODULE32 adds the 32-bit modules of a WOW64 process, as LIST_MODULES_ALL would.
        snap.reset(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid));
        // ERROR_BAD_LENGTH: the module list changed while it was read; try again.
        if (!snap && GetLastError() != ERROR_BAD_LENGTH) break;
    }
    if (!snap) return fail(strf("no se pudieron listar los módulos del juego (error %lu)", GetLastError()));
    MODULEENTRY32W e{};
    e.dwSize = sizeof e;
    if (!Module32FirstW(snap.get(), &e))
        return fail(strf("no se pudieron listar los módulos del juego (error %lu)", GetLastError()));
    std::vector<gameModule> out;
    uniqueHandle proc;  // opened only for a path the snapshot may have cut short
    std::wstring longPath;
    do {
        gameModule g;
        g.base = reinterpret_cast<std::uintptr_t>(e.modBaseAddr);
        g.size = e.modBaseSize;
        std::size_t n = wcsnlen(e.szExePath, MAX_PATH);
        if (n + 1 < MAX_PATH) {
            g.path = narrow(std::wstring_view(e.szExePath, n));
        } else {
            // szExePath holds MAX_PATH units: a longer path is cut, so the loader is asked.
            if (!proc) proc.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
            if (longPath.empty()) longPath.assign(32768, L'\0');
            DWORD got =
                proc ? GetModuleFileNameExW(proc.get(), e.hModule, longPath.data(), static_cast<DWORD>(longPath.size()))
                     : 0;
            if (got == 0) continue;  // skipped, as the list's contract says
            g.path = narrow(std::wstring_view(longPath.data(), got));
        }
        out.push_back(std::move(g));
        e.dwSize = sizeof e;
    } while (Module32NextW(snap.get(), &e));
    return out;
}

std::vector<moduleInfo> checkModules(const std::vector<gameModule>& mods) {
    std::vector<moduleInfo> out;
    out.reserve(mods.size());
    for (const auto& m : mods) {
        moduleInfo e;
        e.Path = m.path;
        e.Name = baseName(m.path);
        fileFacts f = signatureAndDigest(m.path);
        e.Signed = f.sig.isSigned;
        e.Signer = std::move(f.sig.signer);
        e.SHA256 = std::move(f.sha256);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace vt
