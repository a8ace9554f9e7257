/*
 * Takes the system's process list, finds which processes own visible windows, and turns process
 * names into salted hashes. The list is read into a buffer that the lister keeps between calls and
 * enlarges on demand, all under its mutex. Hashing first expands each name into up to four
 * spellings, then hands them over in one batch.
 */
#include <windows.h>

#include <algorithm>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

namespace {

constexpr ULONG systemProcessInformation = 5;
constexpr std::size_t maxProcessBuffer = 64u << 20;

BOOL CALLBACK visibleOwner(HWND h, LPARAM lp) {
    if (IsWindowVisible(h)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        reinterpret_cast<std::vector<std::uint32_t>*>(lp)->push_back(pid);
    }
    return TRUE;
}

}  // namespace

result<std::vector<procEntry>> processLister::list() {
    auto q = ntQuerySystemInformation();
    if (!q) return fail("NtQuerySystemInformation no está disponible");
    std::lock_guard lk(mu);
    if (buf.empty()) buf.resize((256u << 10) / sizeof buf[0]);
    for (;;) {
        const std::size_t bytes = buf.size() * sizeof buf[0];
        ULONG need = 0;
        LONG st = q(systemProcessInformation, buf.data(), static_cast<ULONG>(bytes), &need);
        if (st >= 0) {
            // The reported length is used only when it is plausible; otherwise the whole buffer is
            // parsed.
            std::size_t used = need != 0 && need <= bytes ? need : bytes;
            // Parsed before the lock is released, because the bytes sit in the shared buffer. Its
            // address goes along since name pointers inside the records are absolute.
            return parseProcessInformation({reinterpret_cast<const std::uint8_t*>(buf.data()), used},
                                           reinterpret_cast<std::uintptr_t>(buf.data()));
        }
        if (st != statusInfoLengthMismatch || bytes >= maxProcessBuffer)
            return fail(
                strf("no se pudo tomar la lista de procesos (NTSTATUS 0x%08lx)", static_cast<unsigned long>(st)));
        // Room for the processes and threads that start before the next call.
        std::size_t next = std::max<std::size_t>(bytes * 2, std::size_t{need} + need / 4);
        // With 256 KiB tried and 600 KiB needed, the next size is 750 KiB rather than 512. The cap
        // makes the last attempt 64 MiB; a mismatch there is an error.
        buf.assign(std::min(next, maxProcessBuffer) / sizeof buf[0], 0);
    }
}

std::vector<std::uint32_t> processesWithVisibleWindow() {
    std::vector<std::uint32_t> pids;
    EnumWindows(visibleOwner, reinterpret_cast<LPARAM>(&pids));
    // A process appears once per visible window; unique only drops adjacent repeats, and game()
    // searches the result by bisection.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

std::vector<std::string> processNameForms(const std::string& name) {
    auto stem = [](const std::string& s) {
        auto dot = s.find_last_of('.');
        // A leading dot does not start an extension: ".cfg" stays whole, while "a.b.exe" becomes
        // "a.b".
        return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
    };
    std::string lower = narrow(lowerW(widen(name)));
    // "Cs2.EXE" gives "Cs2.EXE", "Cs2", "cs2.exe" and "cs2"; a lowercase name without a dot gives
    // the same form four times.
    std::vector<std::string> forms{name, stem(name), lower, stem(lower)};
    std::erase_if(forms, [](const std::string& f) { return f.empty(); });
    return forms;
}

std::vector<std::string> hashProcesses(const std::vector<std::string>& names, const std::string& salt) {
    std::vector<std::string> forms;
    forms.reserve(names.size() * 4);
    for (const auto& n : names) {
        auto f = processNameForms(n);
        forms.insert(forms.end(), f.begin(), f.end());
    }
    return hashNameForms(salt, forms);
}

}  // namespace vt
