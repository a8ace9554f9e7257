#include <windows.h>
#include <tlhelp32.h>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

result<std::vector<procEntry>> snapshotProcesses() {
    uniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return fail(strf("no se pudo tomar la lista de procesos (error %lu)", GetLastError()));
    std::vector<procEntry> out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    if (!Process32FirstW(snap.get(), &e)) return out;
    do {
        out.push_back({static_cast<std::uint32_t>(e.th32ProcessID), narrow(e.szExeFile)});
        e.dwSize = sizeof e;
    } while (Process32NextW(snap.get(), &e));
    return out;
}

std::vector<std::string> processNameForms(const std::string& name) {
    auto stem = [](const std::string& s) {
        auto dot = s.find_last_of('.');
        return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
    };
    std::string lower = narrow(lowerW(widen(name)));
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
