/*
 * Hashes data through BCrypt in two ways. The one-shot functions create, feed and finish a hash
 * inside digestOf, while shaHasher keeps a streamHash alive between calls to update and finish.
 * Both feed their input through hashChunks and take their algorithm from provider handles shared
 * by the whole process, but each hash object has a single owner that destroys it.
 */
#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "base/crypto.hpp"
#include "base/handle_windows.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

// NTSTATUS is signed: success and informational codes are zero or positive, warnings and errors
// negative.
bool ok(NTSTATUS s) { return s >= 0; }

// Algorithm providers are opened once per process and never closed; the handles are
// safe to share between threads.
BCRYPT_ALG_HANDLE provider(bool hmac) {
    // The language runs this initialiser once even when threads race for it. A failed open is
    // remembered as null and not tried again.
    static BCRYPT_ALG_HANDLE plain = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
        return h;
    }();
    // HMAC is chosen when the provider is opened, not per hash, so the same algorithm needs a
    // second handle.
    static BCRYPT_ALG_HANDLE keyed = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            h = nullptr;
        return h;
    }();
    return hmac ? keyed : plain;
}

BCRYPT_ALG_HANDLE sha1Provider() {
    static BCRYPT_ALG_HANDLE h = [] {
        BCRYPT_ALG_HANDLE a = nullptr;
        if (!ok(BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) a = nullptr;
        return a;
    }();
    return h;
}

using hashHandle = uniqueOwner<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;

bool hashChunks(BCRYPT_HASH_HANDLE h, const void* data, std::size_t size) {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // BCryptHashData takes a 32-bit length, so a 5 GiB input goes in as 4294967295 bytes and
        // then 1073741825. An empty input makes no call and still counts as success.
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
    // With no object buffer given (null, 0), BCrypt allocates the hash object's memory itself.
    if (!ok(BCryptCreateHash(provider(hmac), hh.put(), nullptr, 0, hmac ? k : nullptr,
                             hmac ? static_cast<ULONG>(key.size()) : 0, 0)))
        return out;
    if (!hashChunks(hh.get(), data.data(), data.size())) return out;
    BCryptFinishHash(hh.get(), out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

}  // namespace

digest256 sha256(std::string_view data) { return digestOf(false, {}, data); }

digest256 hmacSha256(std::string_view key, std::string_view message) { return digestOf(true, key, message); }

result<std::vector<std::uint8_t>> randomBytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    // The null algorithm handle is accepted only together with this flag.
    NTSTATUS s = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!ok(s))
        return fail(strf("no se pudieron generar bytes aleatorios (NTSTATUS 0x%08lx)", static_cast<unsigned long>(s)));
    return out;
}

struct streamHash {
    hashHandle hh;
    bool failed = false;

    explicit streamHash(BCRYPT_ALG_HANDLE alg) {
        if (!alg || !ok(BCryptCreateHash(alg, hh.put(), nullptr, 0, nullptr, 0, 0))) {
            hh.reset();
            failed = true;
        }
    }
    bool update(const void* data, std::size_t size) {
        if (failed) return false;
        // A failure sticks: some chunks may already be in the hash, so no later digest could match
        // the input.
        if (!hashChunks(hh.get(), data, size)) failed = true;
        return !failed;
    }
    template <std::size_t N>
    result<std::array<std::uint8_t, N>> finish(const char* name) {
        std::array<std::uint8_t, N> out{};
        if (failed || !ok(BCryptFinishHash(hh.get(), out.data(), static_cast<ULONG>(out.size()), 0))) {
            failed = true;
            return fail(strf("no se pudo calcular el %s", name));
        }
        // A finished hash takes no more data; the flag makes later calls to update or finish fail.
        failed = true;  // spent
        return out;
    }
};

template <std::size_t N>
shaHasher<N>::shaHasher() : p_(std::make_unique<streamHash>(N == 32 ? provider(false) : sha1Provider())) {}
// Defined here because destroying the unique_ptr needs the complete streamHash, which the header
// only declares.
template <std::size_t N>
shaHasher<N>::~shaHasher() = default;
template <std::size_t N>
bool shaHasher<N>::update(const void* data, std::size_t size) {
    return p_->update(data, size);
}
template <std::size_t N>
result<std::array<std::uint8_t, N>> shaHasher<N>::finish() {
    return p_->finish<N>(N == 32 ? "SHA-256" : "SHA-1");
}

// These match the header's extern template declarations; another N would not link.
template class shaHasher<32>;
template class shaHasher<20>;

}  // namespace vt
