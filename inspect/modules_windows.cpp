#include <windows.h>
#include <psapi.h>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/sign_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

result<std::vector<gameModule>> enumGameModules(std::uint32_t pid) {
    uniqueHandle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!p) return fail(strf("no se pudo abrir el proceso del juego (error %lu)", GetLastError()));
    std::vector<HMODULE> mods(512);
    for (;;) {
        DWORD need = 0;
        auto bytes = static_cast<DWORD>(mods.size() * sizeof(HMODULE));
        if (!EnumProcessModulesEx(p.get(), mods.data(), bytes, &need, LIST_MODULES_ALL))
            return fail(strf("no se pudieron listar los módulos del juego (error %lu)", GetLastError()));
        if (need <= bytes) {
            mods.resize(need / sizeof(HMODULE));
            break;
        }
        mods.resize(need / sizeof(HMODULE) + 64);
    }
    std::vector<gameModule> out;
    out.reserve(mods.size());
    std::wstring buf(32768, L'\0');
    for (HMODULE m : mods) {
        DWORD n = GetModuleFileNameExW(p.get(), m, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) continue;
        MODULEINFO mi{};
        if (!GetModuleInformation(p.get(), m, &mi, sizeof mi)) continue;
        gameModule g;
        g.path = narrow(std::wstring_view(buf.data(), n));
        g.base = reinterpret_cast<std::uintptr_t>(mi.lpBaseOfDll);
        g.size = mi.SizeOfImage;
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<moduleInfo> checkModules(const std::vector<gameModule>& mods) {
    std::vector<moduleInfo> out;
    out.reserve(mods.size());
    for (const auto& m : mods) {
        moduleInfo e;
        e.Path = m.path;
        e.Name = baseName(m.path);
        sigResult s = verifySignature(m.path);
        e.Signed = s.isSigned;
        e.Signer = s.signer;
        e.SHA256 = fileSHA256(m.path);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace vt
