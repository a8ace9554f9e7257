/*
 * Looks up the content type of a file extension in the registry and offers that lookup as one
 * shared function object.
 */
#include "desktop/serve_windows.hpp"

#include <windows.h>

#include "base/text.hpp"

namespace vt {

std::optional<std::string> registryContentType(std::string_view ext) {
    // The extension becomes the name of a registry key, so it must start with a dot, and a NUL
    // inside would cut the name short.
    if (ext.empty() || ext.front() != '.' || ext.find('\0') != std::string_view::npos) return std::nullopt;
    const std::wstring key = widen(ext);
    wchar_t buf[256];
    DWORD size = sizeof(buf);
    // RegGetValueW NUL-terminates REG_SZ data and refuses other types with
    // RRF_RT_REG_SZ.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::string v = narrow(std::wstring_view(buf));
    if (v.empty()) return std::nullopt;
    return v;
}

const contentTypeLookup& systemContentTypes() {
    static const contentTypeLookup lookup = [](std::string_view ext) { return registryContentType(ext); };
    return lookup;
}

}  // namespace vt
