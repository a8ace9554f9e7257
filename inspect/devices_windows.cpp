/*
 * Lists the HID devices present on the system, with the hardware ids and description SetupAPI
 * holds for each, and returns what distinctInputDevices makes of that list. Both properties come
 * through one reader that keeps inner NULs, so the caller splits the ids and cuts the description.
 * A failed read gives empty text: a device without ids is then skipped, one without a description
 * is kept.
 */
#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include "base/handle_windows.hpp"
#include "base/text.hpp"
#include "inspect/checks_windows.hpp"

namespace vt {

namespace {

std::wstring registryProperty(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD prop) {
    std::vector<BYTE> buf(1024);
    DWORD type = 0, need = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, prop, &type, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
        // Only a buffer that is too small earns a second try, at the byte count the system
        // reported.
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
    const uniqueOwner<HDEVINFO, SetupDiDestroyDeviceInfoList> set(
        SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) return {};
    std::vector<hidDevice> devices;
    SP_DEVINFO_DATA dev{};
    // SetupDiEnumDeviceInfo fails unless cbSize is set beforehand.
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &dev); i++) {
        hidDevice d;
        std::wstring ids = registryProperty(set.get(), dev, SPDRP_HARDWAREID);  // REG_MULTI_SZ
        // For "A", NUL, "B" (size 3) the pieces are [0,1) and [2,3); start then becomes 4 and ends
        // the loop.
        for (std::size_t start = 0; start < ids.size();) {
            std::size_t end = ids.find(L'\0', start);
            if (end == std::wstring::npos) end = ids.size();
            if (end > start) d.hardwareIds.push_back(narrow(std::wstring_view(ids).substr(start, end - start)));
            start = end + 1;
        }
        if (d.hardwareIds.empty()) continue;
        std::wstring desc = registryProperty(set.get(), dev, SPDRP_DEVICEDESC);
        if (auto z = desc.find(L'\0'); z != std::wstring::npos) desc.resize(z);
        d.description = narrow(desc);
        devices.push_back(std::move(d));
        dev.cbSize = sizeof dev;
    }
    return distinctInputDevices(devices);
}

}  // namespace vt
