/*
 * Compares the executable code of chosen game modules in memory with their files on disk.
 * checkIntegrity finds each listed name among the loaded modules and hands the match to
 * compareModule with one process handle shared by all. There the file's headers are parsed, its
 * read-only code sections prepared, and each section walked in chunks, file bytes against process
 * memory. The outcome is a block count, or a reason when the comparison could not be completed.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/pe.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

std::vector<std::string> defaultIntegrityModules() {
    return {"cs2.exe",          "client.dll",        "engine2.dll",         "tier0.dll",
            "schemasystem.dll", "inputsystem.dll",   "materialsystem2.dll", "rendersystemdx11.dll",
            "scenesystem.dll",  "networksystem.dll", "panorama.dll"};
}

integrityInfo compareModule(void* process, const gameModule& mod, const std::string& listedName) {
    integrityInfo r;
    r.Module = listedName;
    // Clears the counts, so a module that fails halfway never reports partial totals.
    auto failWith = [&r](std::string reason) {
        r.OK = false;
        r.MismatchedBlocks = 0;
        r.TotalBlocks = 0;
        r.Reason = std::move(reason);
        return r;
    };

    uniqueHandle f(CreateFileW(widen(mod.path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!f || !GetFileSizeEx(f.get(), &size)) return failWith(integrityReasonFile);
    // Tells a failed file read from malformed headers: both surface as parser errors, but only the
    // first is reported as integrityReasonFile.
    bool readFailed = false;
    readAtFn read = [&](std::uint64_t off, void* buf, std::size_t n) {
        if (readFileAt(f.get(), off, buf, n)) return true;
        readFailed = true;
        return false;
    };
    auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    auto pe = parsePE(read, fileSize);
    if (!pe) return failWith(readFailed ? integrityReasonFile : pe.error().message());

    // Every compared section is checked against the file and the loaded image before
    // anything is read, so crafted headers cannot make this process allocate what they claim.
    std::vector<std::pair<std::uint32_t, loadedSection>> code;  // by section address
    // The prepared sections go on using `read` and `pe` in bytesAt, so both must outlive `code`.
    for (const auto& s : pe->sections) {
        if (!isComparedCode(s)) continue;
        auto ls = loadedSection::prepare(read, fileSize, *pe, s, mod.base, mod.size);
        if (!ls) return failWith(readFailed ? integrityReasonFile : ls.error().message());
        code.emplace_back(s.va, std::move(*ls));
    }
    blockCount sum;
    std::vector<std::uint8_t> want, mem;
    for (const auto& [va, ls] : code) {
        for (std::uint32_t off = 0; off < ls.size(); off += integrityChunkSize) {
            std::size_t n = std::min<std::size_t>(integrityChunkSize, ls.size() - off);
            want.resize(n);
            mem.resize(n);
            // bytesAt applies the relocations for the actual load address, so pointers the loader
            // adjusted do not count as differences.
            if (auto err = ls.bytesAt(off, want)) return failWith(readFailed ? integrityReasonFile : err.message());
            SIZE_T got = 0;
            // Stays inside the module, since prepare rejected sections ending past its size: va
            // 0x1000 and off 0x200 read from base + 0x1200.
            auto* addr = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(mod.base + va + off));
            if (!ReadProcessMemory(static_cast<HANDLE>(process), addr, mem.data(), n, &got) || got != n)
                return failWith(integrityReasonMemory);
            // A block counts once however many of its bytes differ, and a shorter tail counts as a
            // block.
            blockCount c = compareBlocks(mem, want, integrityBlockSize);
            sum.total += c.total;
            sum.mismatched += c.mismatched;
        }
    }
    r.TotalBlocks = sum.total;
    r.MismatchedBlocks = sum.mismatched;
    r.OK = sum.mismatched == 0;
    return r;
}

std::vector<integrityInfo> checkIntegrity(std::uint32_t pid, const std::vector<gameModule>& mods,
                                          const std::vector<std::string>& names) {
    std::vector<integrityInfo> out;
    uniqueHandle p(OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    for (const auto& name : names) {
        const gameModule* found = nullptr;
        for (const auto& m : mods) {
            // Only the file name is compared, ignoring ASCII case; the first match wins.
            if (equalFoldAscii(baseName(m.path), name)) {
                found = &m;
                break;
            }
        }
        if (!found) continue;  // not loaded: nothing to compare
        // Without process access, a loaded module still gets an entry, unlike one that is not
        // loaded.
        if (!p) {
            integrityInfo e;
            e.Module = name;
            e.Reason = integrityReasonMemory;
            out.push_back(std::move(e));
            continue;
        }
        out.push_back(compareModule(p.get(), *found, name));
    }
    return out;
}

}  // namespace vt
