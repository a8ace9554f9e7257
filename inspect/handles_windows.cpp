#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/handles.hpp"
#include "inspect/sign_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

namespace {

constexpr ULONG systemExtendedHandleInformation = 64;
constexpr std::size_t maxHandleBuffer = 512u << 20;

// Rights that reveal nothing of the game and change nothing in it: a handle granting only
// these (launchers, overlays of the shell, task managers) is not reported.
constexpr std::uint32_t harmlessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

// The size the last list needed: the next query starts a quarter above it, so that it
// usually fits at the first try without a buffer far larger than the list (each try makes
// the system gather every handle again, and a buffer is zeroed and touched whole).
std::atomic<std::size_t> lastHandleBytes{0};

result<std::vector<std::uint8_t>> querySystemHandles() {
    auto q = ntQuerySystemInformation();
    if (!q) return fail("NtQuerySystemInformation no está disponible");
    const std::size_t last = lastHandleBytes.load();
    std::vector<std::uint8_t> buf(std::min(std::max<std::size_t>(256u << 10, last + last / 4), maxHandleBuffer));
    for (;;) {
        ULONG need = 0;
        LONG st = q(systemExtendedHandleInformation, buf.data(), static_cast<ULONG>(buf.size()), &need);
        if (st >= 0) {
            if (need != 0 && need < buf.size()) {
                buf.resize(need);
                lastHandleBytes = need;
            }
            return buf;
        }
        if (st != statusInfoLengthMismatch || buf.size() >= maxHandleBuffer)
            return fail(strf("no se pudo leer la lista de handles (NTSTATUS 0x%08lx)", static_cast<unsigned long>(st)));
        std::size_t next = std::max<std::size_t>(buf.size() * 2, std::size_t{need} + (1u << 20));
        buf.assign(std::min(next, maxHandleBuffer), 0);
    }
}

}  // namespace

result<std::vector<handleInfo>> checkHandles(std::uint32_t pid) {
    const DWORD self = GetCurrentProcessId();
    // Our own handle to the game tells which entries refer to the game process: the same
    // kernel object, or, where the system hides object addresses, the same object type,
    // confirmed by duplicating the handle and asking for its process id.
    uniqueHandle game(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!game) return fail(strf("no se pudo abrir el proceso del juego (error %lu)", GetLastError()));
    // The game handle must already be open here and stay open, or the snapshot would have no entry
    // of ours to compare with.
    auto raw = querySystemHandles();
    if (!raw) return fail(raw.error());
    auto table = parseHandleTable(*raw);
    if (!table) return fail(table.error());

    const systemHandle* mine = nullptr;
    for (const auto& h : *table) {
        // Handle values are unique only within one process, so the owner's pid has to match too.
        if (h.pid == self && h.value == reinterpret_cast<std::uintptr_t>(game.get())) {
            mine = &h;
            break;
        }
    }
    if (!mine) return fail("la lista de handles no incluye el proceso del juego");
    const std::uint64_t gameObject = mine->object;
    const std::uint16_t processType = mine->typeIndex;

    // A failed open is kept as an empty handle, so an owner with many entries is not opened again
    // for each one.
    std::map<std::uint64_t, uniqueHandle> owners;  // per owner: opened for duplication
    std::map<std::uint64_t, std::uint32_t> access;
    for (const auto& h : *table) {
        // The type test comes first because it is cheap and spares the duplication below for
        // entries that are not processes.
        if (h.pid == self || h.pid == pid || h.typeIndex != processType) continue;
        if (gameObject != 0) {
            if (h.object != gameObject) continue;
        } else {
            auto it = owners.find(h.pid);
            if (it == owners.end())
                it =
                    owners
                        .emplace(h.pid, uniqueHandle(OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(h.pid))))
                        .first;
            if (!it->second) continue;
            HANDLE dup = nullptr;
            if (!DuplicateHandle(it->second.get(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h.value)),
                                 GetCurrentProcess(), &dup, PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
                continue;
            uniqueHandle d(dup);
            // A duplicate of another process's handle also gets this far; only the process id
            // tells it from the game's.
            if (GetProcessId(d.get()) != pid) continue;
        }
        // Several handles of one owner become one mask: 0x10 and 0x20 are reported as 0x30.
        access[h.pid] |= h.access;
    }

    std::vector<handleInfo> out;
    for (const auto& [owner, mask] : access) {
        // A mask of 0x101000 is exactly the two harmless rights and is dropped; 0x101010 leaves
        // 0x10 and is reported.
        if ((mask & ~harmlessAccess) == 0) continue;
        handleInfo e;
        e.PID = static_cast<std::uint32_t>(owner);
        e.Access = mask;
        processImage img = identifyProcess(static_cast<std::uint32_t>(owner));
        e.Path = std::move(img.path);
        e.Process = std::move(img.name);
        e.Signed = img.isSigned;
        e.Signer = std::move(img.signer);
        out.push_back(std::move(e));
    }
    return out;
}

processImage identifyProcess(std::uint32_t pid) {
    processImage img;
    img.path = imagePathOf(static_cast<DWORD>(pid));
    if (img.path.empty()) return img;
    img.name = baseName(img.path);
    sigResult s = verifyAuthenticode(img.path);
    img.isSigned = s.isSigned;
    img.signer = s.signer;
    return img;
}

}  // namespace vt
