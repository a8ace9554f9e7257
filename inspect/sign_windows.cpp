#include "inspect/sign_windows.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <mscat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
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

// The catalog functions of the system, or null when it lacks one of them. A system without
// the SHA-256 ones of Windows 8 (CryptCATAdminAcquireContext2 and
// CryptCATAdminCalcHashFromFileHandle2; Wine 8 lacks the second) is not asked: its files are
// then never found in a catalog. The hashes are computed here, in the one read of the file.
const wintrustApi* catalogApi() {
    const auto& api = wintrust();
    if (!api.CryptCATAdminAcquireContext2 || !api.CryptCATAdminCalcHashFromFileHandle2 ||
        !api.CryptCATAdminEnumCatalogFromHash || !api.CryptCATCatalogInfoFromContext ||
        !api.CryptCATAdminReleaseCatalogContext || !api.CryptCATAdminReleaseContext)
        return nullptr;
    return &api;
}

// Looks the file up by `hash` (computed with `algorithm`: nullptr for SHA-1) in the catalogs
// and verifies the catalog that lists it. `file` is the open file, for the verification.
sigResult verifyCatalogWith(const std::string& path, HANDLE file, const wchar_t* algorithm,
                            std::span<const std::uint8_t> hash) {
    const wintrustApi* api = catalogApi();
    if (!api) return {};
    HCATADMIN admin = nullptr;
    if (!api->CryptCATAdminAcquireContext2(&admin, nullptr, algorithm, nullptr, 0)) return {};
    struct adminGuard {
        const wintrustApi& api;
        HCATADMIN admin;
        HCATINFO cat = nullptr;
        ~adminGuard() {
            if (cat) api.CryptCATAdminReleaseCatalogContext(admin, cat, 0);
            api.CryptCATAdminReleaseContext(admin, 0);
        }
    } guard{*api, admin};

    std::vector<BYTE> h(hash.begin(), hash.end());
    guard.cat = api->CryptCATAdminEnumCatalogFromHash(admin, h.data(), static_cast<DWORD>(h.size()), 0, nullptr);
    if (!guard.cat) return {};
    catalogInfo ci{};
    ci.cbStruct = sizeof ci;
    if (!api->CryptCATCatalogInfoFromContext(guard.cat, &ci, 0)) return {};

    std::wstring tag = widen(hexUpper(hash));
    std::wstring member = widen(path);
    winTrustCatalogInfo wci{};
    wci.cbStruct = sizeof wci;
    wci.dwCatalogVersion = 0;
    wci.pcwszCatalogFilePath = ci.wszCatalogFile;
    wci.pcwszMemberTag = tag.c_str();
    wci.pcwszMemberFilePath = member.c_str();
    wci.hMemberFile = file;
    wci.pbCalculatedFileHash = h.data();
    wci.cbCalculatedFileHash = static_cast<DWORD>(h.size());
    wci.pcCatalogContext = nullptr;
    wci.hCatAdmin = admin;
    WINTRUST_DATA data{};
    data.dwUnionChoice = WTD_CHOICE_CATALOG;
    data.pCatalog = &wci;
    return verifyAndRelease(data);
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

using byteRange = std::pair<std::uint64_t, std::uint64_t>;  // [first, second)

// The byte ranges of a PE image that its Authenticode digest leaves out, in ascending order: the
// checksum, the certificate table's directory entry and the certificate table. Absent when
// `head` (the file's first bytes) does not begin a PE image; the catalogs then list the
// digest of the whole file.
std::optional<std::vector<byteRange>> authenticodeGaps(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
    const std::uint64_t pe = le32(&head[0x3c]);
    const std::uint64_t opt = pe + 24;
    if (opt + 2 > head.size() || le32(&head[pe]) != 0x00004550) return std::nullopt;  // "PE\0\0"
    const std::uint16_t magic = le16(&head[opt]);
    if (magic != 0x10b && magic != 0x20b) return std::nullopt;
    const std::uint64_t optSize = le16(&head[pe + 20]);
    const std::uint64_t count = opt + (magic == 0x10b ? 92 : 108), dirs = count + 4;
    const std::uint64_t checksum = opt + 64;
    if (checksum + 4 > head.size() || checksum + 4 > opt + optSize) return std::nullopt;
    std::vector<byteRange> gaps{{checksum, checksum + 4}};
    const std::uint64_t entry = dirs + 4 * 8;  // IMAGE_DIRECTORY_ENTRY_SECURITY
    if (count + 4 <= head.size() && le32(&head[count]) > 4 && entry + 8 <= opt + optSize && entry + 8 <= head.size()) {
        gaps.push_back({entry, entry + 8});
        const std::uint64_t at = le32(&head[entry]), size = le32(&head[entry + 4]);
        if (size > 0 && at >= entry + 8 && at + size <= fileSize) gaps.push_back({at, at + size});
    }
    return gaps;
}

// Every digest the checks take from a file, from one read of it.
struct fileRead {
    digest256 content{};
    std::optional<catalogHashes> catalog;
};

// Reads the file once; the catalog hashes only when `forCatalog`. Absent when it cannot be
// read.
std::optional<fileRead> readDigests(HANDLE f, bool forCatalog) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f, &size)) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    hashedCount++;
    sha256Hasher content;
    std::optional<sha256Hasher> image256;  // a PE image's own; otherwise the content's is the catalogs'
    std::optional<sha1Hasher> catalog1;
    if (forCatalog) catalog1.emplace();
    std::optional<std::vector<byteRange>> gaps;
    bool ok = true;
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::uint64_t at = 0;;) {
        DWORD got = 0;
        if (!ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        ok = content.update(buf.data(), got) && ok;
        if (forCatalog) {
            if (at == 0) {
                gaps = authenticodeGaps({buf.data(), got}, fileSize);
                if (gaps) image256.emplace();
            }
            // The chunk without the ranges the catalogs leave out.
            std::uint64_t from = at;
            const std::uint64_t end = at + got;
            auto feed = [&](std::uint64_t a, std::uint64_t b) {
                if (b <= a) return;
                const std::uint8_t* p = buf.data() + (a - at);
                ok = catalog1->update(p, b - a) && ok;
                if (image256) ok = image256->update(p, b - a) && ok;
            };
            for (const auto& [ga, gb] : gaps ? *gaps : std::vector<byteRange>{}) {
                if (gb <= from || ga >= end) continue;
                feed(from, std::min(ga, end));
                from = std::max(from, std::min(gb, end));
            }
            feed(from, end);
        }
        at += got;
    }
    if (!ok) return std::nullopt;
    auto d = content.finish();
    if (!d) return std::nullopt;
    fileRead out{*d, std::nullopt};
    if (forCatalog) {
        auto d1 = catalog1->finish();
        if (!d1) return std::nullopt;
        catalogHashes c{*d, *d1};
        if (image256) {
            auto d256 = image256->finish();
            if (!d256) return std::nullopt;
            c.sha256 = *d256;
        }
        out.catalog = c;
    }
    return out;
}

uniqueHandle openForRead(const std::string& path) {
    std::wstring w = widen(path);
    if (w.find(L'\0') != std::wstring::npos) return {};
    return uniqueHandle(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

void storeDigest(const fileKey& key, const digest256& d) {
    std::lock_guard lk(hashMu);
    hashCache.store(key, hexLower(d));
}

// The catalog verdict from hashes already computed, SHA-256 first.
sigResult verifyCatalogHashes(const std::string& path, HANDLE file, const catalogHashes& h) {
    sigResult r = verifyCatalogWith(path, file, L"SHA256", h.sha256);
    if (r.isSigned) return r;
    r = verifyCatalogWith(path, file, nullptr, h.sha1);
    return r.isSigned ? r : sigResult{};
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
    if (!catalogApi()) return {};
    uniqueHandle f = openForRead(path);
    if (!f) return {};
    auto read = readDigests(f.get(), true);
    if (!read) return {};
    return verifyCatalogHashes(path, f.get(), *read->catalog);
}

std::optional<catalogHashes> catalogDigests(const std::string& path) {
    uniqueHandle f = openForRead(path);
    if (!f) return std::nullopt;
    auto read = readDigests(f.get(), true);
    if (!read) return std::nullopt;
    return read->catalog;
}

bool catalogLookups() { return catalogApi() != nullptr; }

sigResult verifySignature(const std::string& path) {
    auto key = fileVersionKey(path);
    if (!key) return {};
    {
        std::lock_guard lk(sigMu);
        if (auto hit = sigCache.find(*key)) return *hit;
    }
    verifiedCount++;
    sigResult r = verifyEmbedded(path);
    if (!r.isSigned && catalogApi()) {
        // The one read of the file: the catalogs' hashes and the content's digest, which
        // goes to the digest cache so that fileSHA256 does not read the file again.
        r = {};
        if (uniqueHandle f = openForRead(path)) {
            if (auto read = readDigests(f.get(), true)) {
                storeDigest(*key, read->content);
                r = verifyCatalogHashes(path, f.get(), *read->catalog);
            }
        }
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
    uniqueHandle f = openForRead(path);
    if (!f) return {};
    auto read = readDigests(f.get(), false);
    if (!read) return {};
    storeDigest(*key, read->content);
    return hexLower(read->content);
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
