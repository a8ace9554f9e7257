#pragma once
// The Windows side of updates: the manifest's signature (BCrypt, ECDSA P-256), downloads over
// WinHTTP, and starting the installer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ctx.hpp"
#include "base/error.hpp"

namespace vt {

// A P-256 public key: X then Y, 32 bytes each, big-endian.
using eccPublicKey = std::array<std::uint8_t, 64>;

// The key as 128 hex digits (X then Y); none when the text is not that.
[[nodiscard]] result<eccPublicKey> parsePublicKey(std::string_view hex);

// Empty when `signature` (r||s) is a valid ECDSA P-256 signature by `key` over the SHA-256 of
// `message`; otherwise the reason ("firma no válida", or the system's error).
[[nodiscard]] error verifySignature(std::string_view message, const std::array<std::uint8_t, 64>& signature,
                                    const eccPublicKey& key);

// GET of `url` (http or https) with a body of at most `maxBytes`; a status other than 200, a
// longer body, a cut connection or the time limit fail. Cancelled with `c`.
[[nodiscard]] result<std::string> httpGetSmall(const ctx& c, const std::string& url, std::size_t maxBytes,
                                               const std::string& userAgent);

// GET of `url` into the file `path` (replaced), at most `maxBytes`; gives the body's SHA-256
// (lowercase hex) and size. On any failure the file is deleted.
struct downloaded {
    std::string sha256;
    std::int64_t size = 0;
};
[[nodiscard]] result<downloaded> httpDownload(const ctx& c, const std::string& url, const std::string& path,
                                              std::int64_t maxBytes, const std::string& userAgent);

// Starts `msiexec /i "<package>" /qn AUTOSTART=<0|1>` without waiting for it.
[[nodiscard]] error startInstaller(const std::string& package, bool autostart);

}  // namespace vt
