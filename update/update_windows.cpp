/*
 * Does the Windows work of an update: GET requests through WinHTTP, the signature check through
 * BCrypt, and the start of msiexec. Both public downloads run through httpGet, which passes the
 * body on in pieces, so a size limit or a write error stops the transfer midway. httpDownload
 * hashes the same pieces it writes, which gives the caller a digest without reading the file
 * again. Nothing is kept between calls: each GET opens its own session, and failures come back as
 * error values.
 */
#include "update/update_windows.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <vector>

#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {

namespace {

// Lets unique_ptr close WinHTTP handles; it does not call the deleter for null. In httpGet the
// request, the connection and the session are closed in that order, the reverse of their
// declaration.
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

// One GET, its body handed to `sink` piece by piece; `sink` returns an error to stop.
template <class Sink>
error httpGet(const ctx& c, const std::string& url, const std::string& userAgent, Sink sink) {
    std::wstring wurl = widen(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 with a null pointer asks WinHttpCrackUrl for pointers into wurl instead of
    // copies. So wurl must stay alive and unchanged while uc is used, and the parts have no
    // terminator of their own: they are copied by length below.
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return winhttpError(url, GetLastError());
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    // The extra info is the query part, which the server needs along with the path.
    const std::wstring path = std::wstring(uc.lpszUrlPath, uc.dwUrlPathLength) +
                              std::wstring(uc.lpszExtraInfo ? uc.lpszExtraInfo : L"", uc.dwExtraInfoLength);
    uniqueInternet session(WinHttpOpen(widen(userAgent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    // Older Windows versions do not know the automatic proxy type and refuse the session, so a
    // second attempt uses the default proxy setting.
    if (!session)
        session.reset(WinHttpOpen(widen(userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return winhttpError(url, GetLastError());
    // Resolve, connect, send: 15 s each; each read of the body: 30 s.
    WinHttpSetTimeouts(session.get(), 15000, 15000, 15000, 30000);
    uniqueInternet conn(WinHttpConnect(session.get(), host.c_str(), uc.nPort, 0));
    if (!conn) return winhttpError(url, GetLastError());
    // The port alone does not turn on TLS; without this flag an https address would be requested
    // in plain HTTP.
    const DWORD flags = uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    uniqueInternet req(WinHttpOpenRequest(conn.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!req) return winhttpError(url, GetLastError());
    // No redirects: the package must come from the address the signed manifest names.
    DWORD noRedirect = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // Has to be set before the request is sent. A redirect then arrives as an ordinary 3xx answer
    // and fails the test for 200 below.
    WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &noRedirect, sizeof noRedirect);
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req.get(), nullptr))
        return winhttpError(url, GetLastError());
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return winhttpError(url, GetLastError());
    if (code != 200) return error::make(strf("GET %s: el servidor respondió %lu", url.c_str(), code));
    std::vector<char> buf(64 * 1024);
    for (;;) {
        // Cancellation is noticed between reads, so a read that is already blocked has to finish
        // or time out first.
        if (c.err()) return errCanceled;
        DWORD got = 0;
        if (!WinHttpReadData(req.get(), buf.data(), static_cast<DWORD>(buf.size()), &got))
            return winhttpError(url, GetLastError());
        // A successful read of zero bytes is how WinHTTP marks the end of the body.
        if (got == 0) return {};
        if (error e = sink(std::string_view(buf.data(), got))) return e;
    }
}

}  // namespace

// Each pair of digits makes one byte, high digit first: "a3" is 10 * 16 + 3 = 163. The length is
// checked before the loop, so both indexes stay inside the text.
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
    // BCrypt expects the header directly followed by X and Y, which is the order eccPublicKey
    // already has: 8 + 64 = 72 bytes. cbKey is the length of one coordinate, not of both.
    std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
    auto* head = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    head->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    head->cbKey = 32;
    std::copy(key.begin(), key.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));
    BCRYPT_KEY_HANDLE k = nullptr;
    st = BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &k, blob.data(), static_cast<ULONG>(blob.size()), 0);
    error out;
    // When the import fails there is no key handle to destroy, so BCryptDestroyKey belongs to the
    // other branch, while the provider is closed on both paths and after the key.
    if (st != 0) {
        out = error::make(strf("firma: clave pública no válida (0x%08lx)", static_cast<unsigned long>(st)));
    } else {
        // BCryptVerifySignature takes the digest, not the message. The cast is there because its
        // signature parameter is not const, though it is an input.
        digest256 d = sha256(message);
        st = BCryptVerifySignature(k, nullptr, d.data(), static_cast<ULONG>(d.size()),
                                   const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0);
        if (st != 0) out = error::make("firma no válida");
        BCryptDestroyKey(k);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return out;
}

result<std::string> httpGetSmall(const ctx& c, const std::string& url, std::size_t maxBytes,
                                 const std::string& userAgent) {
    std::string body;
    error e = httpGet(c, url, userAgent, [&](std::string_view piece) -> error {
        // Tested before appending, so the body in memory stays within maxBytes; a body of exactly
        // maxBytes passes.
        if (body.size() + piece.size() > maxBytes)
            return error::make(strf("GET %s: la respuesta pasa de %zu bytes", url.c_str(), maxBytes));
        body.append(piece);
        return {};
    });
    if (e) return fail(e);
    return body;
}

result<downloaded> httpDownload(const ctx& c, const std::string& url, const std::string& path, std::int64_t maxBytes,
                                const std::string& userAgent) {
    const std::wstring w = widen(path);
    // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS
    // empties whatever an earlier attempt left there.
    uniqueHandle f(CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(strf("%s: %s", path.c_str(), systemErrorText(GetLastError()).c_str()));
    sha256Hasher h;
    downloaded out;
    error e = httpGet(c, url, userAgent, [&](std::string_view piece) -> error {
        // Counted before the write, so the piece that crosses the limit does not reach the disk.
        // The hash and the file receive the same bytes in the same order.
        out.size += static_cast<std::int64_t>(piece.size());
        if (out.size > maxBytes)
            return error::make(strf("el paquete pasa de los %lld bytes anunciados", static_cast<long long>(maxBytes)));
        if (!h.update(piece.data(), piece.size())) return error::make("SHA-256 del paquete: el sistema lo rechazó");
        if (DWORD we = writeAll(f.get(), piece))
            return error::make(strf("%s: %s", path.c_str(), systemErrorText(we).c_str()));
        return {};
    });
    // The file must be closed before DeleteFileW below, which would fail on a handle opened
    // without delete sharing; on success the installer needs to open it too.
    f.reset();
    if (!e) {
        auto d = h.finish();
        if (d)
            out.sha256 = hexLower(std::span<const std::uint8_t>(d->data(), d->size()));
        else
            e = d.error();
    }
    // Reached with a failed transfer or a failed digest alike, so a partial or unhashed file is
    // not left for the caller.
    if (e) {
        DeleteFileW(w.c_str());
        return fail(e);
    }
    return out;
}

error startInstaller(const std::string& package, bool autostart) {
    wchar_t sys[MAX_PATH] = {};
    if (!GetSystemDirectoryW(sys, MAX_PATH)) return error::make(systemErrorText(GetLastError()));
    // The full path keeps the search order of CreateProcessW from picking another msiexec.exe.
    const std::wstring exe = std::wstring(sys) + L"\\msiexec.exe";
    // The quotes hold paths with blanks together. CreateProcessW may write into its command line,
    // so this string is not const and is passed through data().
    std::wstring line = L"\"" + exe + L"\" /i \"" + widen(package) + L"\" /qn AUTOSTART=" + (autostart ? L"1" : L"0");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &si, &pi))
        return error::make(strf("msiexec: %s", systemErrorText(GetLastError()).c_str()));
    // Closing the handles does not end the process. Success here means that msiexec was started;
    // its exit code is not seen.
    uniqueHandle(pi.hThread).reset();
    uniqueHandle(pi.hProcess).reset();
    return {};
}

}  // namespace vt
