/*
 * Finds a WebView2 runtime and starts an environment from it, calling both DLLs through functions
 * looked up by name, so a DLL without the needed export gives an error value. findRuntime records
 * the chosen DLL and its kind in a runtime value, and createEnvironment loads that DLL again by
 * path and picks the export and signature by the kind. A loader beside the executable is tried
 * first, then the installation registered in the updater's key. Failures travel back as error
 * values, with HRESULTs turned into text by hresultError.
 */
#include "desktop/window/webview2_windows.hpp"

#include <vector>

#include "base/exepath_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/sysproc_windows.hpp"
#include "base/text.hpp"

namespace vt::wv2 {

// Called from the catch blocks of a handler's Invoke. Logging may itself throw, and an exception
// leaving this noexcept function would end the process, so the log line is given up instead.
void logHandlerException(const char* what) noexcept {
    try {
        logf("WebView2: error interno: %s", what);
    } catch (...) {
    }
}

error hresultError(HRESULT hr) {
    // Win32 codes wrapped as HRESULTs read as the Win32 error they carry.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return error::make(systemErrorText(HRESULT_CODE(hr)));
    // Other facilities keep the whole code: 0x80070002 is looked up above as Win32 error 2, but
    // 0x80004002 is looked up here unchanged.
    return error::make(systemErrorText(static_cast<unsigned long>(hr)));
}

error hresultError(const std::string& context, HRESULT hr) { return error::wrap(context, hresultError(hr)); }

namespace {

using versionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, LPWSTR* versionInfo);
using createFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                          IUnknown* environmentOptions,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using internalCreateFn = HRESULT(STDAPICALLTYPE*)(bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
                                                  IUnknown* environmentOptions,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

constexpr wchar_t loaderName[] = L"WebView2Loader.dll";
// The stable runtime's channel in the updater's per-client state.
constexpr wchar_t clientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
#if defined(__aarch64__)
// The DLL is loaded into this process, so the folder follows the architecture of the build, not
// that of the machine.
constexpr wchar_t clientDll[] = L"\\EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#elif defined(__x86_64__)
constexpr wchar_t clientDll[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#else
constexpr wchar_t clientDll[] = L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll";
#endif

bool isFile(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder comes without its trailing separator, which findRuntime adds: "C:\App\x.exe" gives
// "C:\App".
result<std::wstring> exeFolder() {
    auto path = ownExePath();
    if (!path) return fail(path.error());
    const auto cut = path->find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path->substr(0, cut);
}

// By full path; LOAD_WITH_ALTERED_SEARCH_PATH lets the DLL's own dependencies resolve from its
// folder. The module is never freed.
result<HMODULE> loadByPath(const std::wstring& path) {
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m) {
        return fail(error::make(
            strf("no se pudo cargar %s: %s", narrow(path).c_str(), systemErrorText(GetLastError()).c_str())));
    }
    return m;
}

result<runtime> loaderBesideExe(const std::wstring& path) {
    auto m = loadByPath(path);
    if (!m) return fail(m.error());
    auto version = procFrom<versionFn>(*m, "GetAvailableCoreWebView2BrowserVersionString");
    if (!version) return fail(strf("%s no tiene la búsqueda de versión", narrow(path).c_str()));
    coString v;
    // With a null folder the loader searches for the installed runtime itself.
    const HRESULT hr = version(nullptr, v.put());
    if (FAILED(hr)) return fail(hresultError("no se encontró el entorno de WebView2", hr));
    // Success with no text counts as a failure too, which keeps runtime::version non-empty.
    if (!v.get() || !*v.get()) return fail("no se encontró el entorno de WebView2");
    return runtime{runtime::kind::loader, v.str(), path};
}

result<std::wstring> registryFolder(HKEY root) {
    uniqueRegKey key;
    // The 32-bit registry view is named explicitly because a 64-bit process would otherwise read
    // the 64-bit view of SOFTWARE.
    if (RegOpenKeyExW(root, clientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) != ERROR_SUCCESS) {
        return fail("no está instalado");
    }
    std::wstring value;
    DWORD size = 0;
    // The first call only asks for the size, in bytes and with the terminator: "C:\W" needs 10
    // bytes, so the buffer gets 5 characters and is cut back to 4 after the read.
    LSTATUS st = RegGetValueW(key.get(), nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (st == ERROR_SUCCESS && size > 0) {
        value.resize(size / sizeof(wchar_t));
        st = RegGetValueW(key.get(), nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value.data(), &size);
        // A value that grew between the two calls fails the second one; it is then emptied and
        // reported as not installed.
        value.resize(st == ERROR_SUCCESS ? wcsnlen(value.data(), value.size()) : 0);
    }
    if (st != ERROR_SUCCESS || value.empty()) return fail("no está instalado");
    return value;
}

result<runtime> installedRuntime() {
    error last = error::make("no hay un entorno de WebView2 instalado");
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        auto folder = registryFolder(root);
        if (!folder) continue;
        std::wstring dir = *folder;
        while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
        const auto cut = dir.find_last_of(L"\\/");
        std::wstring version = cut == std::wstring::npos ? dir : dir.substr(cut + 1);
        std::wstring dll = dir + clientDll;
        if (version.empty()) continue;
        if (!isFile(dll)) {
            // A registered folder without its client DLL is more telling than no registration, so
            // it replaces the general message; the next root is still tried.
            last = error::make(strf("falta %s", narrow(dll).c_str()));
            continue;
        }
        return runtime{runtime::kind::installed, std::move(version), std::move(dll)};
    }
    return fail(last);
}

}  // namespace

result<runtime> findRuntime() {
    auto dir = exeFolder();
    if (!dir) return fail(dir.error());
    const std::wstring loader = *dir + L"\\" + loaderName;
    if (isFile(loader)) {
        auto viaLoader = loaderBesideExe(loader);
        if (viaLoader) return viaLoader;
        if (auto inst = installedRuntime()) return inst;
        // When both ways fail, the loader's error is the one reported and the installed runtime's
        // is dropped.
        return viaLoader;
    }
    return installedRuntime();
}

error createEnvironment(const runtime& rt, const std::wstring& userDataFolder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    auto m = loadByPath(rt.dll);
    if (!m) return m.error();
    HRESULT hr;
    // The kind must match the DLL: the two exports differ in name and in their leading parameters,
    // and the cast to a function type is not checked at run time.
    if (rt.from == runtime::kind::loader) {
        auto create = procFrom<createFn>(*m, "CreateCoreWebView2EnvironmentWithOptions");
        if (!create) return error::make(strf("%s no puede crear el entorno", narrow(rt.dll).c_str()));
        hr = create(nullptr, userDataFolder.c_str(), nullptr, done);
    } else {
        auto create = procFrom<internalCreateFn>(*m, "CreateWebViewEnvironmentWithOptionsInternal");
        if (!create) return error::make(strf("%s no puede crear el entorno", narrow(rt.dll).c_str()));
        // true: join a browser process already running for this folder; 0: the installed runtime.
        hr = create(true, 0, userDataFolder.c_str(), nullptr, done);
    }
    if (FAILED(hr)) return hresultError("no se pudo crear el entorno", hr);
    return {};
}

}  // namespace vt::wv2
