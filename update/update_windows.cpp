/*
 * Does the system's part of an update: checks the manifest's signature with BCrypt, confirms the
 * package address with WinHTTP's own splitter, transfers a body and launches msiexec. The
 * functions share no state, and the order is the caller's to keep: the signature before the
 * manifest is relied on, the address before the package is fetched, and size and digest before the
 * installer starts, as startInstaller examines nothing. An empty error or reason means success.
 */
#include "update/update_windows.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "api/winhttp_windows.hpp"
#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"
#include "update/update.hpp"

namespace vt {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

error winhttpError(const std::string& url, DWORD code) {
    return error::make(strf("GET %s: %s", url.c_str(), systemErrorText(code).c_str()));
}

error deadlineError(const std::string& url, duration limit) {
    return error::make(strf("GET %s: la transferencia no terminó en %lld s", url.c_str(),
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
}

// WinHttpCrackUrl's scheme, host (lowercase, no brackets) and port of `url`; none when it
// refuses the URL or finds a user name or password in it.
std::optional<urlOrigin> crackedOrigin(const std::string& url) {
    const std::wstring w = widen(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 with a null pointer asks for a pointer into the given text instead of a copy,
    // so the wide string must stay alive and unchanged while these parts are read.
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
    // The host pointer is not null-terminated at the host's end; the length has to go with it.
    o.host = asciiLower(narrow(std::wstring(uc.lpszHostName, uc.dwHostNameLength)));
    if (o.host.starts_with('[') && o.host.ends_with(']')) o.host = o.host.substr(1, o.host.size() - 2);
    // WinHTTP fills in the scheme's default port when the URL has none, as urlOriginOf does, so
    // the two can be compared directly.
    o.port = uc.nPort;
    return o;
}

}  // namespace

result<eccPublicKey> parsePublicKey(std::string_view hex) {
    // Checked first because the loop reads up to index 127 without further tests.
    if (hex.size() != 128) return fail("clave pública: no son 128 dígitos hexadecimales");
    eccPublicKey k{};
    for (size_t i = 0; i < 64; ++i) {
        const int hi = hexDigit(hex[2 * i]);
        const int lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return fail("clave pública: no son 128 dígitos hexadecimales");
        // The first digit of a pair is the high half: "4f" gives 4 * 16 + 15 = 79.
        k[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return k;
}

namespace {

// BCrypt's close function takes a flags argument as well, while the owner type is given a closer
// that takes only the handle.
NTSTATUS closeAlgorithm(BCRYPT_ALG_HANDLE h) { return BCryptCloseAlgorithmProvider(h, 0); }
using algorithmHandle = uniqueOwner<BCRYPT_ALG_HANDLE, closeAlgorithm>;

}  // namespace

error verifyP256Signature(std::string_view message, const std::array<std::uint8_t, 64>& signature,
                          const eccPublicKey& key) {
    algorithmHandle alg;
    NTSTATUS st = BCryptOpenAlgorithmProvider(alg.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (st != 0) return error::make(strf("firma: ECDSA P-256 no disponible (0x%08lx)", static_cast<unsigned long>(st)));
    // BCrypt takes the key as one block, the header followed directly by X and Y: 8 + 64 = 72
    // bytes.
    std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
    auto* head = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    head->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    // The size of one coordinate, not of the whole key, hence half of the 64 bytes.
    head->cbKey = 32;
    std::copy(key.begin(), key.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));
    // Declared after the provider, so it is destroyed before the provider closes.
    uniqueOwner<BCRYPT_KEY_HANDLE, BCryptDestroyKey> k;
    st = BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, k.put(), blob.data(),
                             static_cast<ULONG>(blob.size()), 0);
    error out;
    if (st != 0) {
        out = error::make(strf("firma: clave pública no válida (0x%08lx)", static_cast<unsigned long>(st)));
    } else {
        // BCryptVerifySignature works on a digest, so the message is hashed here and callers pass
        // the manifest's exact bytes. The const_cast only satisfies the parameter's type; the
        // signature is input.
        digest256 d = sha256(message);
        st = BCryptVerifySignature(k.get(), nullptr, d.data(), static_cast<ULONG>(d.size()),
                                   const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0);
        if (st != 0) out = error::make("firma no válida");
    }
    return out;
}

// The status callback decides whether the answer is acceptable and the body callback forwards each
// piece to the sink. The way the exchange ended is then turned into one error, with an empty one
// for success. Pieces may already have reached the sink when an error returns, so the caller must
// discard what it collected.
error httpGet(const ctx& c, const std::string& url, duration deadline, const std::string& userAgent,
              const bodySink& sink) {
    // A session of its own: its worker ends with the transfer.
    winHTTPClient client(userAgent);
    winHTTPRequest rq;
    rq.method = L"GET";
    rq.url = url;
    rq.deadline = deadline;
    rq.stepLimit = std::chrono::seconds(30);
    rq.redirects = false;  // the package must come from the address the signed manifest names
    winHTTPReceiver rcv;
    rcv.status = [&](int status) -> error {
        // Wrapping errNotPublished lets a caller tell "nothing published" from a real failure and
        // still see the address.
        if (status == 404) return error::wrap(strf("GET %s", url.c_str()), errNotPublished);
        if (status != 200) return error::make(strf("GET %s: el servidor respondió %d", url.c_str(), status));
        return {};
    };
    rcv.body = [&](std::string_view piece) { return sink(piece); };
    winHTTPOutcome o = client.exchange(c, rq, rcv);
    using end = winHTTPOutcome::end;
    switch (o.how) {
        case end::answered:
            // A body shorter than announced is left to the caller's size and digest checks.
            if (o.cut && o.code != 0) return winhttpError(url, o.code);
            return {};
        case end::failed:
            // A timeout may also arrive as a plain failure; it gets the same message as
            // end::timedOut, so the caller sees one kind of deadline error.
            if (o.pastDeadline || o.code == ERROR_WINHTTP_TIMEOUT) return deadlineError(url, deadline);
            return winhttpError(url, o.code);
        case end::timedOut: return deadlineError(url, deadline);
        case end::cancelled: return errCanceled;
        // The callback's own error passes through unchanged, which keeps errNotPublished
        // recognisable.
        case end::stopped: return o.stop;
        case end::notStarted: return error::make(strf("GET %s: no se pudo iniciar la descarga", url.c_str()));
        case end::unexpected: break;
    }
    return error::make(strf("GET %s: error inesperado", url.c_str()));
}

// The text rule runs first and gives the more precise reason. The second pass then guards against
// the two splitters reading one address differently, which would let the download go to a host
// other than the one approved.
std::string checkPackageAddress(const std::string& url, const std::string& webBase) {
    if (std::string why = checkPackageURL(url, webBase); !why.empty()) return why;
    std::string base = webBase;
    while (base.ends_with('/')) base.pop_back();
    const auto ours = urlOriginOf(url);
    const auto cracked = crackedOrigin(url);
    const auto crackedBase = crackedOrigin(base);
    // Any side that cannot be split is a refusal. WinHTTP's reading of the package must equal both
    // our reading of it and WinHTTP's reading of the web base.
    if (!ours || !cracked || !crackedBase || *cracked != *ours || *cracked != *crackedBase)
        return strf("el paquete no está en %s según WinHTTP: \"%s\"", printableText(base).c_str(),
                    printableText(url).c_str());
    return {};
}

// Success means only that the process was created. How the installation itself ends is not known
// here.
error startInstaller(const std::string& package, bool autostart) {
    wchar_t sys[MAX_PATH] = {};
    if (!GetSystemDirectoryW(sys, MAX_PATH)) return error::make(systemErrorText(GetLastError()));
    // The full path under the system folder keeps the search path from choosing another msiexec.
    const std::wstring exe = std::wstring(sys) + L"\\msiexec.exe";
    // Kept in a string of its own because CreateProcessW may write to the command line it is
    // given. The quotes hold a package path with spaces together as one argument.
    std::wstring line =
        L"\"" + exe + L"\" /i \"" + widen(package) + L"\" /qn /norestart AUTOSTART=" + (autostart ? L"1" : L"0");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &si, &pi))
        return error::make(strf("msiexec: %s", systemErrorText(GetLastError()).c_str()));
    // Closing both handles does not end msiexec, which goes on without this process.
    uniqueHandle(pi.hThread).reset();
    uniqueHandle(pi.hProcess).reset();
    return {};
}

}  // namespace vt
