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

// Incremental SHA-256 for streaming large inputs. Not thread-safe; one user at a time.
class sha256Hasher {
public:
    sha256Hasher();
    ~sha256Hasher();
    sha256Hasher(const sha256Hasher&) = delete;
    sha256Hasher& operator=(const sha256Hasher&) = delete;
    // False when the system refused the data (the digest is then not to be used).
    [[nodiscard]] bool update(const void* data, std::size_t size);
    // The digest of everything given so far; the hasher is then spent.
    [[nodiscard]] result<digest256> finish();

private:
    std::unique_ptr<streamHash> p_;
};

// Incremental SHA-1, for what only SHA-1 keys (the older entries of the system's file
// catalogs). Same contract as sha256Hasher.
class sha1Hasher {
public:
    sha1Hasher();
    ~sha1Hasher();
    sha1Hasher(const sha1Hasher&) = delete;
    sha1Hasher& operator=(const sha1Hasher&) = delete;
    [[nodiscard]] bool update(const void* data, std::size_t size);
    [[nodiscard]] result<digest160> finish();

private:
    std::unique_ptr<streamHash> p_;
};

}  // namespace vt
