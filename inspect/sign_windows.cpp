#include "inspect/sign_windows.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <mscat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/sysproc_windows.hpp"
#include "base/text.hpp"
#include "inspect/cache.hpp"
#include "inspect/pe.hpp"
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

// The catalog functions of the system, or null when it lacks one of them.
// CryptCATAdminCalcHashFromFileHandle2 (Windows 8 and later) is not among them: where the
// system has it, the catalogs are looked up by the hashes it computes; where it lacks it
// (Wine 8 has only the SHA-1 CryptCATAdminCalcHashFromFileHandle, which hashes the whole
// file, not a PE image's Authenticode digest), by the digests computed here.
const wintrustApi* catalogApi() {
    const auto& api = wintrust();
    if (!api.CryptCATAdminAcquireContext2 || !api.CryptCATAdminEnumCatalogFromHash ||
        !api.CryptCATCatalogInfoFromContext || !api.CryptCATAdminReleaseCatalogContext ||
        !api.CryptCATAdminReleaseContext)
        return nullptr;
    return &api;
}

// The catalog hash of the open file as the system computes it for the context's algorithm,
// or empty.
std::vector<BYTE> systemCatalogHash(const wintrustApi& api, HCATADMIN admin, HANDLE file) {
    // The flat-file hash reads from the file pointer on; a PE image's from its headers.
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return {};
    std::vector<BYTE> h(64);
    DWORD n = static_cast<DWORD>(h.size());
    if (!api.CryptCATAdminCalcHashFromFileHandle2(admin, file, &n, h.data(), 0) || n == 0 || n > h.size()) return {};
    h.resize(n);
    return h;
}

// Looks the open file up in the catalogs of `algorithm` (nullptr: the system's default,
// SHA-1) and verifies the catalog that lists it. The hash is the system's where it computes
// one, else `own` (the digest computed here with the same algorithm).
sigResult verifyCatalogWith(const std::string& path, HANDLE file, const wchar_t* algorithm,
                            std::span<const std::uint8_t> own) {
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

    std::vector<BYTE> h = api->CryptCATAdminCalcHashFromFileHandle2 ? systemCatalogHash(*api, admin, file)
                                                                    : std::vector<BYTE>(own.begin(), own.end());
    if (h.empty()) return {};
    guard.cat = api->CryptCATAdminEnumCatalogFromHash(admin, h.data(), static_cast<DWORD>(h.size()), 0, nullptr);
    if (!guard.cat) return {};
    catalogInfo ci{};
    ci.cbStruct = sizeof ci;
    if (!api->CryptCATCatalogInfoFromContext(guard.cat, &ci, 0)) return {};

    std::wstring tag = widen(hexUpper(h));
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

// Whether the system holds any catalog, for the lookups by our own digests. Wine keeps the
// catalogs as files in CatRoot\{F750E6C3-38EE-11D1-85E5-00C04FC295EE} (the DRIVER_ACTION_VERIFY
// subsystem, which a null subsystem GUID selects) and its CryptCATAdminEnumCatalogFromHash
// opens each file there: with none, no hash is found, and the digests are not computed.
bool findCatalogFiles() {
    wchar_t sys[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return true;  // unknown: look them up
    std::wstring pattern = std::wstring(sys, n) + L"\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\*";
    WIN32_FIND_DATAW d{};
    const uniqueFind search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0));
    if (!search) return false;
    bool any = false;
    do any = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    while (!any && FindNextFileW(search.get(), &d));
    return any;
}

// findCatalogFiles, asked at most once a minute: a catalog installed meanwhile is seen within
// that time.
bool catalogFilesPresent() {
    static std::mutex mu;  // guards the two below
    static ULONGLONG at = 0;
    static bool present = false;
    std::lock_guard lk(mu);
    const ULONGLONG now = GetTickCount64();
    if (at == 0 || now - at > 60000) {
        present = findCatalogFiles();
        at = now == 0 ? 1 : now;
    }
    return present;
}

// Every digest the checks take from a file, from one read of it.
struct fileRead {
    digest256 content{};
    std::optional<catalogHashes> catalog;
};

// Read in pieces of this size: below the size from which the heap takes fresh pages from the
// system for every allocation (about 512 KiB), so that hashing file after file does not fault
// in and zero a new buffer each time; large enough that the reads cost little beside the
// hashing.
constexpr std::size_t readPiece = 256 << 10;

// The headers of the open file as parsePE reads them; an error when it is no PE image.
result<peInfo> peHeaders(HANDLE f, std::uint64_t fileSize) {
    readAtFn readAt = [f](std::uint64_t off, void* buf, std::size_t n) { return readFileAt(f, off, buf, n); };
    return parsePE(readAt, fileSize);
}

// Reads the file once; our own catalog digests only when `forCatalog`: of a PE image (as
// parsePE reads it) the Authenticode digests, of any other file the content's. Absent when it
// cannot be read.
std::optional<fileRead> readDigests(HANDLE f, bool forCatalog) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f, &size)) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    hashedCount++;
    sha256Hasher content;
    std::optional<sha256Hasher> image256;  // a PE image's own; otherwise the content's is the catalogs'
    std::optional<sha1Hasher> catalog1;
    authenticodeLayout layout;
    if (forCatalog) {
        catalog1.emplace();
        if (auto pe = peHeaders(f, fileSize)) {
            layout = authenticodeRanges(*pe, fileSize);
            image256.emplace();
        }
    }
    bool ok = true;
    auto feedCatalog = [&](const std::uint8_t* p, std::size_t n) {
        ok = catalog1->update(p, n) && ok;
        if (image256) ok = image256->update(p, n) && ok;
    };
    auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(readPiece);
    for (std::uint64_t at = 0; at < fileSize;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(readPiece, fileSize - at));
        if (!readFileAt(f, at, buf.get(), want)) return std::nullopt;
        ok = content.update(buf.get(), want) && ok;
        if (forCatalog) {
            // The piece without the ranges the digest leaves out.
            std::uint64_t from = at;
            const std::uint64_t end = at + want;
            for (const auto& [ga, gb] : layout.excluded) {
                if (gb <= from || ga >= end) continue;
                if (ga > from) feedCatalog(buf.get() + (from - at), static_cast<std::size_t>(ga - from));
                from = std::min(gb, end);
            }
            if (end > from) feedCatalog(buf.get() + (from - at), static_cast<std::size_t>(end - from));
        }
        at += want;
    }
    if (image256 && layout.padding > 0) {
        const std::uint8_t zeros[8] = {};
        feedCatalog(zeros, layout.padding);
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

// False when the open file is a PE image whose headers name no certificate table: WinVerifyTrust
// finds no embedded signature in it (its PE subject interface reads the signature through that
// table), so it is not asked. Any other file, or one that cannot be read, is left to it.
bool mayHoldEmbeddedSignature(const uniqueHandle& f) {
    LARGE_INTEGER size{};
    if (!f || !GetFileSizeEx(f.get(), &size)) return true;
    auto pe = peHeaders(f.get(), static_cast<std::uint64_t>(size.QuadPart));
    return !pe || (pe->certDirAt != 0 && pe->certTableSize != 0);
}

void storeDigest(const fileKey& key, const digest256& d) {
    std::lock_guard lk(hashMu);
    hashCache.store(key, hexLower(d));
}

// The catalog verdict of the file at `path`, SHA-256 catalogs first, then the default
// algorithm's. Where our own digests serve, they come from one read of the file that also
// gives its content digest, which goes to the digest cache under `key` (when given) so that
// fileSHA256 does not read the file again.
sigResult catalogVerdict(const std::string& path, const uniqueHandle& f, const fileKey* key) {
    const wintrustApi* api = catalogApi();
    if (!api || !f) return {};
    const bool own = !api->CryptCATAdminCalcHashFromFileHandle2;
    if (own && !catalogFilesPresent()) return {};
    catalogHashes h{};
    if (own) {
        auto read = readDigests(f.get(), true);
        if (!read) return {};
        if (key) storeDigest(*key, read->content);
        h = *read->catalog;
    }
    sigResult r = verifyCatalogWith(path, f.get(), L"SHA256", h.sha256);
    if (r.isSigned) return r;
    r = verifyCatalogWith(path, f.get(), nullptr, h.sha1);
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

sigResult verifyCatalog(const std::string& path) { return catalogVerdict(path, openForRead(path), nullptr); }

std::optional<catalogHashes> catalogDigests(const std::string& path) {
    uniqueHandle f = openForRead(path);
    if (!f) return std::nullopt;
    auto read = readDigests(f.get(), true);
    if (!read) return std::nullopt;
    return read->catalog;
}

catalogHashing catalogHashSource() {
    const wintrustApi* api = catalogApi();
    if (!api) return catalogHashing::none;
    if (api->CryptCATAdminCalcHashFromFileHandle2) return catalogHashing::system;
    return catalogFilesPresent() ? catalogHashing::own : catalogHashing::ownNoCatalogs;
}

namespace {

std::optional<sigResult> cachedSignature(const fileKey& key) {
    std::lock_guard lk(sigMu);
    return sigCache.find(key);
}

std::optional<std::string> cachedDigest(const fileKey& key) {
    std::lock_guard lk(hashMu);
    return hashCache.find(key);
}

// verifyAuthenticode after a cache miss, with the file open (or not, when it cannot be opened):
// the one open serves the look at its headers, the catalog lookup and, where our own digests
// serve that, its content digest.
sigResult verifyMiss(const std::string& path, const fileKey& key, const uniqueHandle& f) {
    verifiedCount++;
    sigResult r = mayHoldEmbeddedSignature(f) ? verifyEmbedded(path) : sigResult{};
    if (!r.isSigned) r = catalogVerdict(path, f, &key);
    std::lock_guard lk(sigMu);
    sigCache.store(key, r);
    return r;
}

// fileSHA256 after a cache miss; empty (and nothing cached) when the file cannot be read.
std::string digestMiss(const fileKey& key, const uniqueHandle& f) {
    if (!f) return {};
    auto read = readDigests(f.get(), false);
    if (!read) return {};
    storeDigest(key, read->content);
    return hexLower(read->content);
}

}  // namespace

sigResult verifyAuthenticode(const std::string& path) {
    auto key = fileVersionKey(path);
    if (!key) return {};
    if (auto hit = cachedSignature(*key)) return *hit;
    return verifyMiss(path, *key, openForRead(path));
}

std::string fileSHA256(const std::string& path) {
    auto key = fileVersionKey(path);
    if (!key) return {};
    if (auto hit = cachedDigest(*key)) return *hit;
    return digestMiss(*key, openForRead(path));
}

fileFacts signatureAndDigest(const std::string& path) {
    auto key = fileVersionKey(path);
    if (!key) return {};
    auto sig = cachedSignature(*key);
    auto digest = cachedDigest(*key);
    if (sig && digest) return {*sig, *digest};
    uniqueHandle f = openForRead(path);
    if (!sig) sig = verifyMiss(path, *key, f);
    if (!digest) digest = cachedDigest(*key);  // the catalog lookup may have stored it
    if (!digest) digest = digestMiss(*key, f);
    return {*sig, *digest};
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
