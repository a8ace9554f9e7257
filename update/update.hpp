#pragma once
// Updates: the manifest the vendor's website publishes beside its signature, and the rules a
// package must meet before it is installed. Portable; no Win32.
//
//   <web base>/descargas/ac/version.json      {"version","url","sha256","size"}
//   <web base>/descargas/ac/version.json.sig  base64 of 64 bytes r||s: ECDSA P-256 over the
//                                             SHA-256 of the manifest's exact bytes
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vt {

// The largest package the client downloads, whatever a manifest says.
inline constexpr std::int64_t maxPackageSize = 64ll * 1024 * 1024;

struct updateManifest {
    std::string version;  // "X.Y.Z"
    std::string url;      // the package
    std::string sha256;   // 64 lowercase hex digits
    std::int64_t size = 0;
};

// The manifest and signature addresses under a web base (a trailing slash is dropped).
[[nodiscard]] std::string manifestURL(std::string_view webBase);
[[nodiscard]] std::string signatureURL(std::string_view webBase);

// Strict: an object with the four members of their types, a version X.Y.Z, a digest of 64 hex
// digits (either case, kept lowercase), a size from 1 to maxPackageSize. Errors are Spanish.
[[nodiscard]] result<updateManifest> decodeManifest(std::string_view bytes);

// "X.Y.Z" as three numbers; none for anything else.
[[nodiscard]] std::optional<std::array<int, 3>> parseVersion(std::string_view v);
// True when `candidate` is a later version than `current` (both X.Y.Z).
[[nodiscard]] bool isNewerVersion(std::string_view candidate, std::string_view current);

// Empty when a package at `url` may be downloaded for `webBase`: the same scheme, host and
// port as the web base, with HTTPS, or HTTP only on a loopback host. Otherwise the reason.
[[nodiscard]] std::string checkPackageURL(std::string_view url, std::string_view webBase);

// The signature file's text: base64 (blanks and line ends around it ignored) of exactly 64 bytes.
[[nodiscard]] result<std::array<std::uint8_t, 64>> decodeSignature(std::string_view text);

// The development key is trusted only for a web base on this PC (http://127.0.0.1...).
[[nodiscard]] bool developmentKeyTrusted(std::string_view webBase);

}  // namespace vt
