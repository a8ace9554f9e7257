#include "inspect/sign_windows.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <mscat.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/crypto.hpp"
#include "base/sysproc_windows.hpp"
#include "base/text.hpp"
#include "inspect/cache.hpp"
#include "inspect/win_windows.hpp"

namespace vt {

namespace {

using winTrustFileInfo = WINTRUST_FILE_INFO;
using winTrustCatalogInfo = WINTRUST_CATALOG_INFO;
using catalogInfo = CATALOG_INFO;

// WINTRUST_ACTION_GENERIC_VERIFY_V2
GUID actionGenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

std::mutex sigMu;  // guards sigCache
boundedFileCache<sigResult> sigCache;
std::mutex hashMu;  // guards hashCache
boundedFileCache<std::string> hashCache;
std::atomic<std::uint64_t> verifiedCount{0};
std::atomic<std::uint64_t> hashedCount{0};

// wintrust.dll, bound on first use. A function the system lacks stays null and the step
// that needs it reports "not signed".
struct wintrustApi {
    LONG(WINAPI* WinVerifyTrust)(HWND, GUID*, LPVOID) = nullptr;
    CRYPT_PROVIDER_DATA*(WINAPI* WTHelperProvDataFromStateData)(HANDLE) = nullptr;
    CRYPT_PROVIDER_SGNR*(WINAPI* WTHelperGetProvSignerFromChain)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD) = nullptr;
    BOOL(WINAPI* CryptCATAdminAcquireContext2)
    (HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*, DWORD) = nullptr;
    BOOL(WINAPI* CryptCATAdminCalcHashFromFileHandle2)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD) = nullptr;
    HCATINFO(WINAPI* CryptCATAdminEnumCatalogFromHash)(HCATADMIN, BYTE*, DWORD, DWORD, HCATINFO*) = nullptr;
    BOOL(WINAPI* CryptCATCatalogInfoFromContext)(HCATINFO, CATALOG_INFO*, DWORD) = nullptr;
    BOOL(WINAPI* CryptCATAdminReleaseCatalogContext)(HCATADMIN, HCATINFO, DWORD) = nullptr;
    BOOL(WINAPI* CryptCATAdminReleaseContext)(HCATADMIN, DWORD) = nullptr;
};

template <class F>
void bind(F& f, const char* name) {
    f = sysProc<F>(L"wintrust.dll", name);
}

const wintrustApi& wintrust() {
    static const wintrustApi api = [] {
        wintrustApi a;
        bind(a.WinVerifyTrust, "WinVerifyTrust");
        bind(a.WTHelperProvDataFromStateData, "WTHelperProvDataFromStateData");
        bind(a.WTHelperGetProvSignerFromChain, "WTHelperGetProvSignerFromChain");
        bind(a.CryptCATAdminAcquireContext2, "CryptCATAdminAcquireContext2");
        bind(a.CryptCATAdminCalcHashFromFileHandle2, "CryptCATAdminCalcHashFromFileHandle2");
        bind(a.CryptCATAdminEnumCatalogFromHash, "CryptCATAdminEnumCatalogFromHash");
        bind(a.CryptCATCatalogInfoFromContext, "CryptCATCatalogInfoFromContext");
        bind(a.CryptCATAdminReleaseCatalogContext, "CryptCATAdminReleaseCatalogContext");
        bind(a.CryptCATAdminReleaseContext, "CryptCATAdminReleaseContext");
        return a;
    }();
    return api;
}

// Sets the fixed members and verifies; the state handle left in `data` must be released
// with closeState whatever the outcome.
bool winVerify(WINTRUST_DATA& data) {
    const auto& api = wintrust();
    if (!api.WinVerifyTrust) return false;
    data.cbStruct = sizeof(WINTRUST_DATA);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    return api.WinVerifyTrust(nullptr, &actionGenericVerifyV2, &data) == 0;
}

void closeState(WINTRUST_DATA& data) {
    const auto& api = wintrust();
    if (!api.WinVerifyTrust) return;
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)api.WinVerifyTrust(nullptr, &actionGenericVerifyV2, &data);
}

std::string signerName(HANDLE state) {
    const auto& api = wintrust();
    if (!api.WTHelperProvDataFromStateData || !api.WTHelperGetProvSignerFromChain) return {};
    CRYPT_PROVIDER_DATA* prov = api.WTHelperProvDataFromStateData(state);
    if (!prov) return {};
    CRYPT_PROVIDER_SGNR* sgnr = api.WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0);
    if (!sgnr) return {};
    if (sgnr->csCertChain == 0 || !sgnr->pasCertChain || !sgnr->pasCertChain[0].pCert) return {};
    wchar_t name[256];
    DWORD n = CertGetNameStringW(sgnr->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    if (n <= 1) return {};
    name[255] = L'\0';
    return narrow(std::wstring_view(name));
}

// The verdict and signer of a prepared subject; the verification state is released after.
sigResult verifyAndRelease(WINTRUST_DATA& data) {
    sigResult r;
    r.isSigned = winVerify(data);
    if (r.isSigned) r.signer = signerName(data.hWVTStateData);
    closeState(data);
    return r;
}

sigResult verifyCatalogWith(const std::string& path, HANDLE file, const wchar_t* algorithm) {
    const auto& api = wintrust();
    if (!api.CryptCATAdminAcquireContext2 || !api.CryptCATAdminCalcHashFromFileHandle2 ||
        !api.CryptCATAdminEnumCatalogFromHash || !api.CryptCATCatalogInfoFromContext ||
        !api.CryptCATAdminReleaseCatalogContext || !api.CryptCATAdminReleaseContext)
        return {};
    HCATADMIN admin = nullptr;
    if (!api.CryptCATAdminAcquireContext2(&admin, nullptr, algorithm, nullptr, 0)) return {};
    struct adminGuard {
        const wintrustApi& api;
        HCATADMIN admin;
        HCATINFO cat = nullptr;
        ~adminGuard() {
            if (cat) api.CryptCATAdminReleaseCatalogContext(admin, cat, 0);
            api.CryptCATAdminReleaseContext(admin, 0);
        }
    } guard{api, admin};

    BYTE hash[64];
    DWORD hashSize = sizeof hash;
    if (!api.CryptCATAdminCalcHashFromFileHandle2(admin, file, &hashSize, hash, 0) || hashSize == 0) return {};
    guard.cat = api.CryptCATAdminEnumCatalogFromHash(admin, hash, hashSize, 0, nullptr);
    if (!guard.cat) return {};
    catalogInfo ci{};
    ci.cbStruct = sizeof ci;
    if (!api.CryptCATCatalogInfoFromContext(guard.cat, &ci, 0)) return {};

    std::wstring tag = widen(hexUpper(std::span<const std::uint8_t>(hash, hashSize)));
    std::wstring member = widen(path);
    winTrustCatalogInfo wci{};
    wci.cbStruct = sizeof wci;
    wci.dwCatalogVersion = 0;
    wci.pcwszCatalogFilePath = ci.wszCatalogFile;
    wci.pcwszMemberTag = tag.c_str();
    wci.pcwszMemberFilePath = member.c_str();
    wci.hMemberFile = file;
    wci.pbCalculatedFileHash = hash;
    wci.cbCalculatedFileHash = hashSize;
    wci.pcCatalogContext = nullptr;
    wci.hCatAdmin = admin;
    WINTRUST_DATA data{};
    data.dwUnionChoice = WTD_CHOICE_CATALOG;
    data.pCatalog = &wci;
    return verifyAndRelease(data);
}

}  // namespace

sigResult verifyEmbedded(const std::string& path) {
    std::wstring w = widen(path);
    if (w.find(L'\0') != std::wstring::npos) return {};
    winTrustFileInfo fi{};
    fi.cbStruct = sizeof fi;
    fi.pcwszFilePath = w.c_str();
    fi.hFile = nullptr;
    fi.pgKnownSubject = nullptr;
    WINTRUST_DATA data{};
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fi;
    return verifyAndRelease(data);
}

sigResult verifyCatalog(const std::string& path) {
    std::wstring w = widen(path);
    if (w.find(L'\0') != std::wstring::npos) return {};
    uniqueHandle f(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return {};
    for (const wchar_t* alg : {L"SHA256", static_cast<const wchar_t*>(nullptr)}) {
        sigResult r = verifyCatalogWith(path, f.get(), alg);
        if (r.isSigned) return r;
    }
    return {};
}

sigResult verifySignature(const std::string& path) {
    auto key = fileVersionKey(path);
    if (!key) return {};
    {
        std::lock_guard lk(sigMu);
        if (auto hit = sigCache.find(*key)) return *hit;
    }
    verifiedCount++;
    sigResult r = verifyEmbedded(path);
    if (!r.isSigned) {
        r = verifyCatalog(path);
        if (!r.isSigned) r = {};
    }
    std::lock_guard lk(sigMu);
    sigCache.store(*key, r);
    return r;
}

std::string fileSHA256(const std::string& path) {
    auto key = fileVersionKey(path);
    if (!key) return {};
    {
        std::lock_guard lk(hashMu);
        if (auto hit = hashCache.find(*key)) return *hit;
    }
    uniqueHandle f(CreateFileW(widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f) return {};
    hashedCount++;
    sha256Hasher h;
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return {};
        if (got == 0) break;
        if (!h.update(buf.data(), got)) return {};
    }
    auto d = h.finish();
    if (!d) return {};
    std::string hex = hexLower(*d);
    std::lock_guard lk(hashMu);
    hashCache.store(*key, hex);
    return hex;
}

fileFactCounters fileFactStats() {
    fileFactCounters c;
    c.verified = verifiedCount.load();
    c.hashed = hashedCount.load();
    {
        std::lock_guard lk(sigMu);
        c.sigEntries = sigCache.size();
    }
    std::lock_guard lk(hashMu);
    c.hashEntries = hashCache.size();
    return c;
}

void clearFileFactCaches() {
    {
        std::lock_guard lk(sigMu);
        sigCache.clear();
    }
    std::lock_guard lk(hashMu);
    hashCache.clear();
}

}  // namespace vt
