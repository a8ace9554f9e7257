#pragma once
// The Windows side of updates: the manifest's signature (BCrypt, ECDSA P-256), downloads over
// WinHTTP, and starting the installer.
#include <array>
#include <cstdint>
#include <functional>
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
[[nodiscard]] error verifyP256Signature(std::string_view message, const std::array<std::uint8_t, 64>& signature,
                                        const eccPublicKey& key);

// A GET's body, piece by piece; a non-empty error stops the transfer with that error.
using bodySink = std::function<error(std::string_view piece)>;

// GET of `url` (http or https, no redirects): the body of a 200 answer goes to `sink`; any
// other status, a cut connection, the whole transfer not done within `deadline` or `c`
// cancelled fail (at once, on the caller's task). The transfer runs on a task of its own that
// stops calling `sink` the moment this returns and then ends within the deadline by itself.
[[nodiscard]] error httpGet(const ctx& c, const std::string& url, duration deadline, const std::string& userAgent,
                            const bodySink& sink);

// checkPackageURL, and then the same addresses split by WinHttpCrackUrl, the splitter the
// download uses: refused unless both agree on scheme, host and port and the cracker finds no
// user name or password. Empty when the package may be downloaded, otherwise the reason.
[[nodiscard]] std::string checkPackageAddress(const std::string& url, const std::string& webBase);

// Starts `msiexec /i "<package>" /qn /norestart AUTOSTART=<0|1>` without waiting for it.
[[nodiscard]] error startInstaller(const std::string& package, bool autostart);

}  // namespace vt
