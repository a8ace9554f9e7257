#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <mutex>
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

// Names of the running kernel and file system driver services.
std::vector<std::wstring> runningDriverNames(SC_HANDLE scm) {
    std::vector<BYTE> buf(64 * 1024);
    DWORD need = 0, count = 0, resume = 0;
    std::vector<std::wstring> names;
    for (;;) {
        BOOL ok = EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, SERVICE_DRIVER, SERVICE_ACTIVE, buf.data(),
                                        static_cast<DWORD>(buf.size()), &need, &count, &resume, nullptr);
        DWORD err = ok ? ERROR_SUCCESS : GetLastError();
        if (!ok && err != ERROR_MORE_DATA) break;
        auto* e = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
        for (DWORD i = 0; i < count; i++) names.emplace_back(e[i].lpServiceName);
        if (ok) break;
        if (need > buf.size()) buf.resize(need);
    }
    return names;
}

// The service's binary path as the service control manager gives it; absent when the
// service cannot be opened or queried.
std::optional<std::wstring> configuredImage(SC_HANDLE scm, const std::wstring& name, std::vector<BYTE>& cfg) {
    uniqueService svc(OpenServiceW(scm, name.c_str(), SERVICE_QUERY_CONFIG));
    if (!svc) return std::nullopt;
    DWORD n = 0;
    if (!QueryServiceConfigW(svc.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data()),
                             static_cast<DWORD>(cfg.size()), &n)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        cfg.resize(n);
        if (!QueryServiceConfigW(svc.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data()),
                                 static_cast<DWORD>(cfg.size()), &n))
            return std::nullopt;
    }
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data());
    return std::wstring(c->lpBinaryPathName ? c->lpBinaryPathName : L"");
}

// The ImagePath value of the service's key, unexpanded, as the service control manager
// reports it as the binary path. A key without the value gives an empty text (the manager
// reports none either); absent when the key or the value cannot be read as text.
std::optional<std::wstring> registryImage(HKEY services, const std::wstring& name) {
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    std::wstring v(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; attempt++) {
        DWORD bytes = static_cast<DWORD>(v.size() * sizeof(wchar_t));
        LSTATUS st = RegGetValueW(services, name.c_str(), L"ImagePath", flags, nullptr, v.data(), &bytes);
        if (st == ERROR_SUCCESS) {
            v.resize(bytes / sizeof(wchar_t));
            while (!v.empty() && v.back() == L'\0') v.pop_back();
            return v;
        }
        if (st == ERROR_FILE_NOT_FOUND) {
            // No ImagePath, or no key at all: only the first is the manager's empty path.
            HKEY raw = nullptr;
            if (RegOpenKeyExW(services, name.c_str(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return std::nullopt;
            uniqueRegKey key(raw);
            return std::wstring();
        }
        if (st != ERROR_MORE_DATA) return std::nullopt;
        v.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    }
    return std::nullopt;
}

// The service control manager, connected on first use and kept for the life of the
// process: connecting and disconnecting cost more than the enumeration itself (under Wine
// each is a round trip to services.exe of several milliseconds). A failed connection is
// tried again on the next call. The handle, once set, is never closed before exit, so
// callers use it without the lock.
SC_HANDLE serviceManager() {
    static std::mutex mu;  // guards scm
    static uniqueService scm;
    std::lock_guard lk(mu);
    if (!scm) scm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT));
    return scm.get();
}

}  // namespace

std::vector<std::string> runningDriverServices(driverImageSource from) {
    SC_HANDLE scm = serviceManager();
    if (!scm) return {};
    std::vector<std::wstring> names = runningDriverNames(scm);
    // The registry holds what the service control manager reports as the binary path and
    // answers in a fraction of the time of opening and querying every service; a service
    // whose value cannot be read there is asked of the manager.
    uniqueRegKey services;
    if (from == driverImageSource::registry) {
        HKEY raw = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0,
                          KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, &raw) == ERROR_SUCCESS)
            services.reset(raw);
    }
    std::vector<std::string> out;
    std::vector<BYTE> cfg(8192);
    for (const auto& name : names) {
        std::optional<std::wstring> bin;
        if (services) bin = registryImage(services.get(), name);
        if (!bin) bin = configuredImage(scm, name, cfg);
        if (!bin) continue;
        // A service without an image path loads \SystemRoot\System32\drivers\NAME.sys.
        if (bin->empty()) *bin = L"\\SystemRoot\\System32\\drivers\\" + name + L".sys";
        out.push_back(narrow(*bin));
    }
    return out;
}

std::vector<std::string> driverImagePaths() {
    std::string root = windowsDir();
    std::vector<std::string> raw = loadedKernelImages();
    auto svc = runningDriverServices(driverImageSource::registry);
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
