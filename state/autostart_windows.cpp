/*
 * Manages the per-user registry value that starts the program with Windows. setAutostart writes
 * the command built by autostartCommand for the running executable, or deletes it;
 * autostartEnabled only asks whether a string value is there. forgetAutostart deletes it only when
 * its data names a given executable, so an entry for another copy stays.
 */
#include "state/autostart_windows.hpp"

#include <windows.h>

#include "base/exepath_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "state/installed_windows.hpp"

namespace vt {
namespace {

constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t runValue[] = L"VeltranoAC";

}  // namespace

// The quotes keep a path with spaces together as one argument, and forgetAutostart relies on them
// to recognise the path.
std::wstring autostartCommand(const std::wstring& exePath) { return L"\"" + exePath + L"\" --background"; }

bool autostartEnabled() {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return false;
    const uniqueRegKey k(raw);
    // Without RRF_NOEXPAND the pair of string types is refused (ERROR_INVALID_PARAMETER).
    DWORD size = 0;
    LSTATUS st = RegGetValueW(k.get(), nullptr, runValue, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                              nullptr, &size);
    return st == ERROR_SUCCESS;
}

error setAutostart(bool on) {
    HKEY raw = nullptr;
    LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (st != ERROR_SUCCESS) return systemError("no se pudo abrir la clave Run", static_cast<DWORD>(st));
    const uniqueRegKey k(raw);
    if (!on) {
        st = RegDeleteValueW(k.get(), runValue);
        // A value that was already missing counts as success, so switching off twice is harmless.
        if (st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) return {};
        return systemError("no se pudo borrar el valor de inicio", static_cast<DWORD>(st));
    }
    auto path = ownExePath();
    if (!path) return path.error();
    const std::wstring data = autostartCommand(*path);
    // The size is in bytes and includes the terminating NUL: three characters are stored as 8
    // bytes.
    st = RegSetValueExW(k.get(), runValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (st != ERROR_SUCCESS) return systemError("no se pudo escribir el valor de inicio", static_cast<DWORD>(st));
    return {};
}

bool forgetAutostart(const std::wstring& exePath) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &raw) != ERROR_SUCCESS)
        return false;
    const uniqueRegKey k(raw);
    std::wstring data(2048, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    // Data longer than the 2048-character buffer makes the query fail, and the value is then left
    // in place.
    if (RegQueryValueExW(k.get(), runValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The size comes back in bytes. Registry strings may be stored with or without a NUL, so
        // trailing ones are stripped before comparing.
        data.resize(size / sizeof(wchar_t));
        while (!data.empty() && data.back() == L'\0') data.pop_back();
        const std::wstring quoted = L"\"" + exePath + L"\"";
        // The closing quote is part of the comparison, so the path must match to its end, while
        // arguments after it are ignored.
        if (data.size() >= quoted.size() && samePath(data.substr(0, quoted.size()), quoted)) {
            return RegDeleteValueW(k.get(), runValue) == ERROR_SUCCESS;
        }
    }
    return false;
}

}  // namespace vt
