#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

bool ok(NTSTATUS s) { return s >= 0; }

// Algorithm providers are opened once per process and never closed; the handles are
// safe to share between threads.
BCRYPT_ALG_HANDLE provider(bool hmac) {
    static BCRYPT_ALG_HANDLE plain = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
        return h;
    }();
    static BCRYPT_ALG_HANDLE keyed = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            h = nullptr;
        return h;
    }();
    return hmac ? keyed : plain;
}

struct hashHandle {
    BCRYPT_HASH_HANDLE h = nullptr;
    ~hashHandle() {
        if (h) BCryptDestroyHash(h);
    }
};

bool hashChunks(BCRYPT_HASH_HANDLE h, const void* data, std::size_t size) {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ULONG n =
            size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max() : static_cast<ULONG>(size);
        if (!ok(BCryptHashData(h, const_cast<PUCHAR>(p), n, 0))) return false;
        p += n;
        size -= n;
    }
    return true;
}

digest256 digestOf(bool hmac, std::string_view key, std::string_view data) {
    digest256 out{};
    hashHandle hh;
    auto* k = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
    if (!ok(BCryptCreateHash(provider(hmac), &hh.h, nullptr, 0, hmac ? k : nullptr,
                             hmac ? static_cast<ULONG>(key.size()) : 0, 0)))
        return out;
    if (!hashChunks(hh.h, data.data(), data.size())) return out;
    BCryptFinishHash(hh.h, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

}  // namespace

digest256 sha256(std::string_view data) { return digestOf(false, {}, data); }

digest256 hmacSha256(std::string_view key, std::string_view message) { return digestOf(true, key, message); }

result<std::vector<std::uint8_t>> randomBytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    NTSTATUS s = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!ok(s))
        return fail(strf("no se pudieron generar bytes aleatorios (NTSTATUS 0x%08lx)", static_cast<unsigned long>(s)));
    return out;
}

struct sha256Hasher::impl {
    hashHandle hh;
    bool failed = false;
};

sha256Hasher::sha256Hasher() : p_(std::make_unique<impl>()) {
    if (!ok(BCryptCreateHash(provider(false), &p_->hh.h, nullptr, 0, nullptr, 0, 0))) {
        p_->hh.h = nullptr;
        p_->failed = true;
    }
}

sha256Hasher::~sha256Hasher() = default;

bool sha256Hasher::update(const void* data, std::size_t size) {
    if (p_->failed) return false;
    if (!hashChunks(p_->hh.h, data, size)) p_->failed = true;
    return !p_->failed;
}

result<digest256> sha256Hasher::finish() {
    digest256 out{};
    if (p_->failed || !ok(BCryptFinishHash(p_->hh.h, out.data(), static_cast<ULONG>(out.size()), 0))) {
        p_->failed = true;
        return fail("no se pudo calcular el SHA-256");
    }
    p_->failed = true;  // spent
    return out;
}

}  // namespace vt
