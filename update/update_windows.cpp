#include "update/update_windows.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "base/write_windows.hpp"
#include "update/update.hpp"

namespace vt {

namespace {

struct internetCloser {
    void operator()(HINTERNET h) const noexcept { WinHttpCloseHandle(h); }
};
using uniqueInternet = std::unique_ptr<void, internetCloser>;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

error winhttpError(const std::string& url, DWORD code) {
    return error::make(strf("GET %s: %s", url.c_str(), systemErrorText(code).c_str()));
}

using steadyClock = std::chrono::steady_clock;

// What the caller of httpGet and its transfer task share. `sink` is valid while `abandoned`
// is false; the task calls it only under `mu`, so the caller never leaves during a call.
struct getState {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    bool cancelled = false;
    error outcome;
    const bodySink* sink = nullptr;
};

DWORD msLeft(steadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 1, 0x7fffffff));
}

error deadlineError(const std::string& url, duration limit) {
    return error::make(strf("GET %s: la transferencia no terminó en %lld s", url.c_str(),
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
}

// The transfer, on its own task. Every blocking step is bounded by the time left until the
// deadline (WinHttpSetTimeouts before each), and the task stops between steps once the
// caller has left, so an abandoned transfer ends by itself within the same bound. Only this
// task touches the handles.
error transfer(getState& st, const std::string& url, const std::string& userAgent, steadyClock::time_point deadline,
               duration limit) {
    auto gone = [&] {
        std::lock_guard lk(st.mu);
        return st.abandoned;
    };
    auto failed = [&](DWORD code) {
        if (steadyClock::now() >= deadline || code == ERROR_WINHTTP_TIMEOUT) return deadlineError(url, limit);
        return winhttpError(url, code);
    };
    std::wstring wurl = widen(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return winhttpError(url, GetLastError());
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    const std::wstring path = std::wstring(uc.lpszUrlPath, uc.dwUrlPathLength) +
                              std::wstring(uc.lpszExtraInfo ? uc.lpszExtraInfo : L"", uc.dwExtraInfoLength);
    uniqueInternet session(WinHttpOpen(widen(userAgent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        session.reset(WinHttpOpen(widen(userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return winhttpError(url, GetLastError());
    uniqueInternet conn(WinHttpConnect(session.get(), host.c_str(), uc.nPort, 0));
    if (!conn) return failed(GetLastError());
    const DWORD flags = uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    uniqueInternet req(WinHttpOpenRequest(conn.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!req) return failed(GetLastError());
    auto bound = [&] {
        const int left = static_cast<int>(std::min<DWORD>(msLeft(deadline), 30000));
        WinHttpSetTimeouts(req.get(), left, left, left, left);
    };
    // No redirects: the package must come from the address the signed manifest names.
    DWORD noRedirect = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &noRedirect, sizeof noRedirect);
    bound();
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return failed(GetLastError());
    if (gone()) return errCanceled;
    bound();
    if (!WinHttpReceiveResponse(req.get(), nullptr)) return failed(GetLastError());
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return failed(GetLastError());
    if (code == 404) return error::wrap(strf("GET %s", url.c_str()), errNotPublished);
    if (code != 200) return error::make(strf("GET %s: el servidor respondió %lu", url.c_str(), code));
    std::vector<char> buf(64 * 1024);
    for (;;) {
        if (steadyClock::now() >= deadline) return deadlineError(url, limit);
        bound();
        DWORD got = 0;
        if (!WinHttpReadData(req.get(), buf.data(), static_cast<DWORD>(buf.size()), &got))
            return failed(GetLastError());
        std::lock_guard lk(st.mu);
        if (st.abandoned) return errCanceled;
        if (got == 0) return {};
        if (error e = (*st.sink)(std::string_view(buf.data(), got))) return e;
    }
}

// WinHttpCrackUrl's scheme, host (lowercase, no brackets) and port of `url`; none when it
// refuses the URL or finds a user name or password in it.
std::optional<urlOrigin> crackedOrigin(const std::string& url) {
    const std::wstring w = widen(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwSchemeLength = static_cast<DWORD>(-1);
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUserNameLength = static_cast<DWORD>(-1);
    uc.dwPasswordLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &uc)) return std::nullopt;
    if (uc.dwUserNameLength > 0 || uc.dwPasswordLength > 0) return std::nullopt;
    urlOrigin o;
    if (uc.nScheme == INTERNET_SCHEME_HTTPS)
        o.scheme = "https";
    else if (uc.nScheme == INTERNET_SCHEME_HTTP)
        o.scheme = "http";
    else
        return std::nullopt;
    o.host = asciiLower(narrow(std::wstring(uc.lpszHostName, uc.dwHostNameLength)));
    if (o.host.starts_with('[') && o.host.ends_with(']')) o.host = o.host.substr(1, o.host.size() - 2);
    o.port = uc.nPort;
    return o;
}

}  // namespace

result<eccPublicKey> parsePublicKey(std::string_view hex) {
    if (hex.size() != 128) return fail("clave pública: no son 128 dígitos hexadecimales");
    eccPublicKey k{};
    for (size_t i = 0; i < 64; ++i) {
        const int hi = hexDigit(hex[2 * i]);
        const int lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return fail("clave pública: no son 128 dígitos hexadecimales");
        k[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return k;
}

error verifySignature(std::string_view message, const std::array<std::uint8_t, 64>& signature,
                      const eccPublicKey& key) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (st != 0) return error::make(strf("firma: ECDSA P-256 no disponible (0x%08lx)", static_cast<unsigned long>(st)));
    std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
    auto* head = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    head->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    head->cbKey = 32;
    std::copy(key.begin(), key.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));
    BCRYPT_KEY_HANDLE k = nullptr;
    st = BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &k, blob.data(), static_cast<ULONG>(blob.size()), 0);
    error out;
    if (st != 0) {
        out = error::make(strf("firma: clave pública no válida (0x%08lx)", static_cast<unsigned long>(st)));
    } else {
        digest256 d = sha256(message);
        st = BCryptVerifySignature(k, nullptr, d.data(), static_cast<ULONG>(d.size()),
                                   const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0);
        if (st != 0) out = error::make("firma no válida");
        BCryptDestroyKey(k);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return out;
}

error httpGet(const ctx& c, const std::string& url, duration deadline, const std::string& userAgent,
              const bodySink& sink) {
    auto st = std::make_shared<getState>();
    st->sink = &sink;
    const auto end = steadyClock::now() + deadline;
    auto reg = c.onCancel([st] {
        {
            std::lock_guard lk(st->mu);
            st->cancelled = true;
        }
        st->cv.notify_all();
    });
    try {
        startDetached([st, url, userAgent, end, deadline] {
            error e;
            try {
                e = transfer(*st, url, userAgent, end, deadline);
            } catch (...) {
                e = error::make(strf("GET %s: error inesperado", url.c_str()));
            }
            {
                std::lock_guard lk(st->mu);
                st->done = true;
                st->outcome = e;
            }
            st->cv.notify_all();
        });
    } catch (const std::exception&) {
        return error::make(strf("GET %s: no se pudo iniciar la descarga", url.c_str()));
    }
    std::unique_lock lk(st->mu);
    st->cv.wait_until(lk, end, [&] { return st->done || st->cancelled; });
    if (st->done) return st->outcome;
    st->abandoned = true;
    return st->cancelled ? errCanceled : deadlineError(url, deadline);
}

std::string checkPackageAddress(const std::string& url, const std::string& webBase) {
    if (std::string why = checkPackageURL(url, webBase); !why.empty()) return why;
    std::string base = webBase;
    while (base.ends_with('/')) base.pop_back();
    const auto ours = urlOriginOf(url);
    const auto cracked = crackedOrigin(url);
    const auto crackedBase = crackedOrigin(base);
    if (!ours || !cracked || !crackedBase || *cracked != *ours || *cracked != *crackedBase)
        return strf("el paquete no está en %s según WinHTTP: \"%s\"", printableText(base).c_str(),
                    printableText(url).c_str());
    return {};
}

error startInstaller(const std::string& package, bool autostart) {
    wchar_t sys[MAX_PATH] = {};
    if (!GetSystemDirectoryW(sys, MAX_PATH)) return error::make(systemErrorText(GetLastError()));
    const std::wstring exe = std::wstring(sys) + L"\\msiexec.exe";
    std::wstring line =
        L"\"" + exe + L"\" /i \"" + widen(package) + L"\" /qn /norestart AUTOSTART=" + (autostart ? L"1" : L"0");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &si, &pi))
        return error::make(strf("msiexec: %s", systemErrorText(GetLastError()).c_str()));
    uniqueHandle(pi.hThread).reset();
    uniqueHandle(pi.hProcess).reset();
    return {};
}

}  // namespace vt
