/*
 * Pairs with a service over WinHTTP, then repeats a heartbeat exchange on the calling thread.
 * run() splits the address and opens the session into namespace-wide variables that post() reads,
 * so a direct call to post() needs that setup done first. The nonce from one accepted heartbeat
 * goes into the proof of the next, keyed by the token that pairing returned. gameRuns() stands
 * apart and uses none of that state.
 */
#pragma once
// The least a heartbeat costs: the client's WinHTTP exchange (one session, a connection and
// a request per exchange, synchronous, on the calling thread), with the same headers, body and
// proof, and nothing else. Shared by the bare programs the benchmarks run beside the client.
#include <windows.h>
#include <winhttp.h>
#include <winternl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace bare {

inline const char* const version = "0.1.0";
// The length and form of the client's hardware id (64 hex digits).
inline const char* const hwid = "5f2d3c4b1a09f8e7d6c5b4a3928170615f2d3c4b1a09f8e7d6c5b4a392817061";

struct exchangeResult {
    DWORD status = 0;
    std::string body;
};

// Filled in once by run() and read by every post(). Nothing guards them, so they must not change
// while an exchange is under way.
inline HINTERNET session = nullptr;
inline std::wstring host;
inline INTERNET_PORT port = 0;
inline std::wstring basePath;

// True means the exchange completed, whatever its HTTP status, so callers check out.status as
// well. Each step runs only while ok holds, and a failure still reaches the handle closing at the
// end.
inline bool post(const std::wstring& path, const std::string& token, const std::string& body, exchangeResult& out) {
    HINTERNET conn = WinHttpConnect(session, host.c_str(), port, 0);
    if (!conn) return false;
    HINTERNET req = WinHttpOpenRequest(conn, L"POST", (basePath + path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    bool ok = req != nullptr;
    if (ok) WinHttpSetTimeouts(req, 15000, 15000, 15000, 15000);
    std::wstring hdrs = L"Content-Type: application/json\r\nUser-Agent: VeltranoAC/0.1.0\r\n";
    if (!token.empty()) {
        hdrs += vt::widen("Authorization: Bearer " + token + "\r\n");
        // With a token on the request, a redirect comes back as its own status instead of being
        // followed with the Authorization header.
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        ok = ok && WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    }
    ok = ok && WinHttpAddRequestHeaders(req, hdrs.c_str(), static_cast<DWORD>(-1),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    auto len = static_cast<DWORD>(body.size());
    ok = ok && WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), len, len, 0);
    ok = ok && WinHttpReceiveResponse(req, nullptr);
    DWORD size = sizeof out.status;
    ok = ok && WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &out.status, &size, WINHTTP_NO_HEADER_INDEX);
    out.body.clear();
    char buf[8192];
    // The cap is tested before each read, so the body can pass 65536 by less than one buffer:
    // 65535 bytes held plus 8192 read gives 73727. A read of zero bytes marks the end of the
    // reply.
    for (DWORD got = 0; ok && out.body.size() < 65536;) {
        ok = WinHttpReadData(req, buf, sizeof buf, &got);
        if (!ok || got == 0) break;
        out.body.append(buf, got);
    }
    if (req) WinHttpCloseHandle(req);
    WinHttpCloseHandle(conn);
    return ok;
}

using queryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Whether a process named cs2.exe runs, from a fresh list of processes.
inline bool gameRuns(std::vector<std::uint8_t>& buf) {
    static const auto query = reinterpret_cast<queryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (buf.empty()) buf.resize(256u << 10);
    ULONG need = 0;
    // 0xC0000004 is STATUS_INFO_LENGTH_MISMATCH: the list did not fit. The quarter on top of need
    // leaves room for processes that start between calls: from 256 KiB with need at 480 KiB, the
    // buffer grows to 600 KiB. It keeps that size for the caller's next call.
    while (query(5, buf.data(), static_cast<ULONG>(buf.size()), &need) == static_cast<LONG>(0xC0000004))
        buf.resize(std::max<std::size_t>(buf.size() * 2, need + need / 4));
    for (std::size_t at = 0;;) {
        auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buf.data() + at);
        const UNICODE_STRING& n = p->ImageName;
        // Length counts bytes, so 14 is the seven UTF-16 units of "cs2.exe". Without that test a
        // shorter name such as "cs2" would match, since only its own length is compared. The idle
        // process has a null Buffer.
        if (n.Buffer && _wcsnicmp(n.Buffer, L"cs2.exe", n.Length / 2) == 0 && n.Length == 14) return true;
        if (p->NextEntryOffset == 0) return false;
        at += p->NextEntryOffset;
    }
}

inline std::string field(const std::string& body, const char* name) {
    // Parsing with exceptions off turns malformed text into a value that is not an object, so it
    // gives an empty string, as a missing field does.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains(name)) return {};
    const auto& v = j[name];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return {};
}

inline std::string quote(const std::string& s) { return nlohmann::json(s).dump(); }

// Pairs with the development service (which must confirm codes by itself, --auto-confirm)
// and then sends heartbeats forever, paced by the service's next_in. `beforeBeat` runs before
// each heartbeat, `afterBeat` after it with its HTTP status (0 when it failed). Returns only on
// a failure to start: 2 for a bad address, 1 otherwise.
inline int run(const std::wstring& baseURL, const std::function<void()>& beforeBeat,
               const std::function<void(DWORD)>& afterBeat) {
    std::wstring url = baseURL + L"/webhooks/ac/client";
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 with a null pointer asks WinHttpCrackUrl for pointers into url instead of
    // copies. Those parts are not null-terminated, hence the assignments with explicit lengths.
    uc.dwHostNameLength = uc.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &uc)) return 2;
    host.assign(uc.lpszHostName, uc.dwHostNameLength);
    basePath.assign(uc.lpszUrlPath, uc.dwUrlPathLength);
    port = uc.nPort;
    session = WinHttpOpen(L"VeltranoAC/0.1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return 1;

    exchangeResult r;
    std::string token;
    // Thirty polls a second apart without a token end the inner loop, and pairing starts again
    // with a new code.
    while (token.empty()) {
        if (!post(L"/pair/start", "", "", r) || r.status != 200) return 1;
        std::string poll =
            "{\"code\":" + quote(field(r.body, "code")) + ",\"poll_token\":" + quote(field(r.body, "poll_token")) + "}";
        for (int i = 0; i < 30 && token.empty(); ++i) {
            Sleep(1000);
            if (post(L"/pair/poll", "", poll, r) && r.status == 200) token = field(r.body, "token");
        }
    }
    std::printf("vinculado\n");
    std::fflush(stdout);

    std::string nonce;
    for (;;) {
        if (beforeBeat) beforeBeat();
        std::string proof;
        // Without a nonce, on the first beat or after a failed one, the proof goes out empty.
        // Otherwise a nonce "abc" signs "abc|0|0.1.0", and the HMAC key is the hexadecimal text of
        // the token's SHA-256, not its raw bytes.
        if (!nonce.empty()) {
            std::string key = vt::hexLower(vt::sha256(token));
            proof = vt::hexLower(vt::hmacSha256(key, nonce + "|0|" + version));
        }
        std::string body = "{\"nonce\":" + quote(nonce) + ",\"proof\":" + quote(proof) +
                           ",\"game_running\":false,\"client_version\":\"" + version + "\",\"hwid\":\"" + hwid + "\"}";
        // Seconds to wait: 10 when an accepted reply has no positive next_in, 5 after a failure.
        long long next = 10;
        const bool sent = post(L"/heartbeat", token, body, r);
        if (afterBeat) afterBeat(sent ? r.status : 0);
        if (sent && r.status == 200) {
            nonce = field(r.body, "nonce");
            std::string n = field(r.body, "next_in");
            if (!n.empty() && std::stoll(n) > 0) next = std::stoll(n);
        } else {
            nonce.clear();
            next = 5;
        }
        Sleep(static_cast<DWORD>(next * 1000));
    }
}

}  // namespace bare
