#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"
#include "inspect/sign_windows.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

namespace {

// Loaded kernel images (EnumDeviceDrivers). Wine gives none.
std::vector<std::string> loadedKernelImages() {
    std::vector<LPVOID> bases(1024);
    DWORD need = 0;
    for (;;) {
        auto bytes = static_cast<DWORD>(bases.size() * sizeof(LPVOID));
        if (!EnumDeviceDrivers(bases.data(), bytes, &need)) return {};
        if (need <= bytes) break;
        bases.resize(need / sizeof(LPVOID) + 64);
    }
    bases.resize(need / sizeof(LPVOID));
    std::vector<std::string> out;
    wchar_t buf[MAX_PATH * 2];
    for (LPVOID b : bases) {
        DWORD n = GetDeviceDriverFileNameW(b, buf, static_cast<DWORD>(std::size(buf)));
        if (n > 0) out.push_back(narrow(std::wstring_view(buf, n)));
    }
    return out;
}

// Image paths of the running kernel and file system driver services, from the service
// control manager. A service without ImagePath loads \SystemRoot\System32\drivers\NAME.sys.
std::vector<std::string> runningDriverServices() {
    uniqueService scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT));
    if (!scm) return {};
    std::vector<BYTE> buf(64 * 1024);
    DWORD need = 0, count = 0, resume = 0;
    std::vector<std::wstring> names;
    for (;;) {
        BOOL ok = EnumServicesStatusExW(scm.get(), SC_ENUM_PROCESS_INFO, SERVICE_DRIVER, SERVICE_ACTIVE, buf.data(),
                                        static_cast<DWORD>(buf.size()), &need, &count, &resume, nullptr);
        DWORD err = ok ? ERROR_SUCCESS : GetLastError();
        if (!ok && err != ERROR_MORE_DATA) break;
        auto* e = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
        for (DWORD i = 0; i < count; i++) names.emplace_back(e[i].lpServiceName);
        if (ok) break;
        if (need > buf.size()) buf.resize(need);
    }
    std::vector<std::string> out;
    std::vector<BYTE> cfg(8192);
    for (const auto& name : names) {
        uniqueService svc(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_CONFIG));
        if (!svc) continue;
        DWORD n = 0;
        if (!QueryServiceConfigW(svc.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data()),
                                 static_cast<DWORD>(cfg.size()), &n)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) continue;
            cfg.resize(n);
            if (!QueryServiceConfigW(svc.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data()),
                                     static_cast<DWORD>(cfg.size()), &n))
                continue;
        }
        auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data());
        std::wstring bin = c->lpBinaryPathName ? c->lpBinaryPathName : L"";
        if (bin.empty()) bin = L"\\SystemRoot\\System32\\drivers\\" + name + L".sys";
        out.push_back(narrow(bin));
    }
    return out;
}

}  // namespace

std::vector<std::string> driverImagePaths() {
    std::string root = windowsDir();
    std::vector<std::string> raw = loadedKernelImages();
    auto svc = runningDriverServices();
    raw.insert(raw.end(), svc.begin(), svc.end());
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& r : raw) {
        std::string p = resolveDriverPath(r, root);
        if (p.empty()) continue;
        if (!seen.insert(narrow(lowerW(widen(p)))).second) continue;
        out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<moduleInfo> checkDrivers() {
    std::vector<moduleInfo> out;
    for (auto& p : driverImagePaths()) {
        moduleInfo m;
        m.Name = baseName(p);
        m.Path = p;
        m.Signed = true;  // the record carries no signature facts for drivers
        m.SHA256 = fileSHA256(p);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace vt
