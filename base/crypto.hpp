#pragma once
// SHA-256, HMAC-SHA256, random bytes and streamed SHA-1 from the system's cryptography
// (BCrypt).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vt {

using digest256 = std::array<std::uint8_t, 32>;
using digest160 = std::array<std::uint8_t, 20>;

[[nodiscard]] digest256 sha256(std::string_view data);
[[nodiscard]] digest256 hmacSha256(std::string_view key, std::string_view message);
// `n` bytes from the system's cryptographic random source.
[[nodiscard]] result<std::vector<std::uint8_t>> randomBytes(std::size_t n);

// A running BCrypt hash; the hashers below own one.
struct streamHash;

// Incremental hashing for streaming large inputs: SHA-256 (N = 32), or SHA-1 (N = 20) for
// what only SHA-1 keys (the older entries of the system's file catalogs). Not thread-safe;
// one user at a time.
template <std::size_t N>
class shaHasher {
public:
    shaHasher();
    ~shaHasher();
    shaHasher(const shaHasher&) = delete;
    shaHasher& operator=(const shaHasher&) = delete;
    // False when the system refused the data (the digest is then not to be used).
    [[nodiscard]] bool update(const void* data, std::size_t size);
    // The digest of everything given so far; the hasher is then spent.
    [[nodiscard]] result<std::array<std::uint8_t, N>> finish();

private:
    std::unique_ptr<streamHash> p_;
};
using sha256Hasher = shaHasher<32>;
using sha1Hasher = shaHasher<20>;
extern template class shaHasher<32>;
extern template class shaHasher<20>;

}  // namespace vt
