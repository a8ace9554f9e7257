// Our WebView2 layer against the real registry and COM rules: the runtime lookup through the
// EBWebView value, and the one handler template.
#include "desktop/window/webview2_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace vt::wv2 {
namespace {

constexpr wchar_t clientState[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Sets (or, with nullopt, deletes) EBWebView under `root` in the 32-bit view and gives back
// what was there, so the shared test prefix is left as found.
std::optional<std::wstring> setEBWebView(HKEY root, const std::optional<std::wstring>& v) {
    HKEY key = nullptr;
    std::optional<std::wstring> old;
    if (RegCreateKeyExW(root, clientState, 0, nullptr, 0, KEY_READ | KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return old;
    wchar_t buf[1024];
    DWORD size = sizeof(buf);
    if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) old = buf;
    if (v) {
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(v->c_str()),
                       DWORD((v->size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, L"EBWebView");
    }
    RegCloseKey(key);
    return old;
}

// A runtime folder named after its version, with (or without) the client DLL in it.
std::wstring runtimeFolder(const std::filesystem::path& base, const wchar_t* version, bool withDll) {
    const auto dir = base / version;
    std::filesystem::create_directories(dir / "EBWebView" / "x64");
    if (withDll) std::ofstream(dir / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
    return dir.wstring();
}

TEST(findRuntime, theEBWebViewValueMachineFirstThenUser) {
    const auto base = std::filesystem::temp_directory_path() / ("vt-rt-" + std::to_string(GetCurrentProcessId()));
    const std::wstring machine = runtimeFolder(base, L"121.0.1.2", true);
    const std::wstring user = runtimeFolder(base, L"122.0.3.4", true);
    const std::wstring broken = runtimeFolder(base, L"123.0.5.6", false);
    const auto oldMachine = setEBWebView(HKEY_LOCAL_MACHINE, std::nullopt);
    const auto oldUser = setEBWebView(HKEY_CURRENT_USER, std::nullopt);

    struct row {
        std::optional<std::wstring> machine, user;
        const wchar_t* version;  // null: no runtime
    } rows[] = {
        {std::nullopt, std::nullopt, nullptr}, {std::nullopt, user, L"122.0.3.4"},
        {machine + L"\\", user, L"121.0.1.2"},  // a final backslash is no part of the name
        {broken, user, L"122.0.3.4"},           // a folder without the client DLL is passed over
        {broken, std::nullopt, nullptr},
    };
    for (const auto& r : rows) {
        setEBWebView(HKEY_LOCAL_MACHINE, r.machine);
        setEBWebView(HKEY_CURRENT_USER, r.user);
        auto rt = findRuntime();
        const std::string name = narrow(r.machine.value_or(L"-")) + " / " + narrow(r.user.value_or(L"-"));
        if (!r.version) {
            ASSERT_FALSE(rt.has_value()) << name;
            EXPECT_FALSE(rt.error().message().empty());
            continue;
        }
        ASSERT_TRUE(rt.has_value()) << name << ": " << rt.error().message();
        EXPECT_EQ(rt->from, runtime::kind::installed);
        EXPECT_EQ(rt->version, r.version) << name;
        EXPECT_TRUE(rt->dll.ends_with(std::wstring(r.version) + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"))
            << narrow(rt->dll);
    }
    setEBWebView(HKEY_CURRENT_USER, std::nullopt);
    auto missing = findRuntime();
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message().find("123.0.5.6\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"),
              std::string::npos)
        << missing.error().message();

    setEBWebView(HKEY_LOCAL_MACHINE, oldMachine);
    setEBWebView(HKEY_CURRENT_USER, oldUser);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

TEST(handler, answersItsOwnInterfaceAndLivesByItsReferences) {
    bool gone = false;
    struct flag {
        bool* gone;
        explicit flag(bool* g) : gone(g) {}
        ~flag() { *gone = true; }
    };
    auto kept = std::make_shared<flag>(&gone);
    HRESULT got = E_FAIL;
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> h =
        handler<ICoreWebView2ExecuteScriptCompletedHandler>::make([kept, &got](HRESULT hr, LPCWSTR) {
            got = hr;
            return S_OK;
        });
    kept.reset();
    EXPECT_EQ(h->lpVtbl->Invoke(h.Get(), E_ABORT, L"null"), S_OK);
    EXPECT_EQ(got, E_ABORT);

    void* out = nullptr;
    EXPECT_EQ(h->QueryInterface(__uuidof(ICoreWebView2ExecuteScriptCompletedHandler), &out), S_OK);
    EXPECT_EQ(out, h.Get());
    h->Release();
    EXPECT_EQ(h->QueryInterface(__uuidof(IUnknown), &out), S_OK);
    h->Release();
    EXPECT_EQ(h->QueryInterface(__uuidof(ICoreWebView2NavigationCompletedEventHandler), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // An exception in the callable stays inside Invoke.
    auto throwing = handler<ICoreWebView2ExecuteScriptCompletedHandler>::make(
        [](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("prueba"); });
    EXPECT_EQ(throwing->lpVtbl->Invoke(throwing.Get(), S_OK, L""), S_OK);

    EXPECT_FALSE(gone);
    h.Reset();
    EXPECT_TRUE(gone);  // the last reference released the handler and its callable
}

// The IIDs the host asks for or answers, against their text form: a typed byte of a
// declaration would make a QueryInterface fail or a handler go unanswered.
TEST(iids, matchTheirTextForm) {
    struct row {
        const wchar_t* text;
        IID iid;
    } rows[] = {
        {L"{97d418d5-a426-4e49-a151-e1a10f327d9e}", __uuidof(ICoreWebView2Controller4)},
        {L"{9adbe429-f36d-432b-9ddc-f8881fbd76e3}", __uuidof(ICoreWebView2NavigationStartingEventHandler)},
        {L"{d4c185fe-c81c-4989-97af-2d3fa7ab5651}", __uuidof(ICoreWebView2NewWindowRequestedEventHandler)},
        {L"{57213f19-00e6-49fa-8e07-898ea01ecbd2}", __uuidof(ICoreWebView2WebMessageReceivedEventHandler)},
        {L"{c979903e-d4ca-4228-92eb-47ee3fa96eab}", __uuidof(ICoreWebView2Controller2)},
    };
    for (const auto& r : rows) {
        IID want{};
        ASSERT_EQ(IIDFromString(r.text, &want), S_OK) << narrow(r.text);
        EXPECT_TRUE(IsEqualIID(want, r.iid)) << narrow(r.text);
    }
}

}  // namespace
}  // namespace vt::wv2
