#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <map>

#include "base/text.hpp"
#include "inspect/checks_windows.hpp"

namespace vt {

namespace {

struct devInfoSet {
    HDEVINFO h;
    ~devInfoSet() {
        if (h != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h);
    }
};

std::wstring registryProperty(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD prop) {
    std::vector<BYTE> buf(1024);
    DWORD type = 0, need = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, prop, &type, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) return {};
        buf.resize(need);
        if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, prop, &type, buf.data(), static_cast<DWORD>(buf.size()),
                                               &need))
            return {};
    }
    // REG_SZ or REG_MULTI_SZ: NUL-separated texts; keep them with NUL separators.
    std::wstring s(reinterpret_cast<const wchar_t*>(buf.data()), need / sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
}

}  // namespace

std::vector<inputDeviceInfo> checkDevices() {
    GUID hid{};
    HidD_GetHidGuid(&hid);
    devInfoSet set{SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (set.h == INVALID_HANDLE_VALUE) return {};
    std::map<std::pair<std::string, std::string>, std::string> found;  // first enumerated wins
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.h, i, &dev); i++) {
        std::wstring ids = registryProperty(set.h, dev, SPDRP_HARDWAREID);
        std::optional<std::pair<std::string, std::string>> vp;
        for (std::size_t start = 0; start < ids.size() && !vp;) {
            std::size_t end = ids.find(L'\0', start);
            if (end == std::wstring::npos) end = ids.size();
            vp = parseVidPid(narrow(std::wstring_view(ids).substr(start, end - start)));
            start = end + 1;
        }
        if (!vp) continue;
        if (found.contains(*vp)) continue;
        std::wstring desc = registryProperty(set.h, dev, SPDRP_DEVICEDESC);
        if (auto z = desc.find(L'\0'); z != std::wstring::npos) desc.resize(z);
        found.emplace(*vp, narrow(desc));
        dev.cbSize = sizeof dev;
    }
    std::vector<inputDeviceInfo> out;
    for (const auto& [k, d] : found) out.push_back({k.first, k.second, d});
    return out;  // std::map order: by vid, then pid
}

}  // namespace vt
