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

#include "base/ctx.hpp"
#include "base/error.hpp"

namespace vt {

// The web base answered 404 for the manifest: no release is published. GETs wrap it.
extern const error errNotPublished;

// The largest package the client downloads, whatever a manifest says.
inline constexpr std::int64_t maxPackageSize = 64ll * 1024 * 1024;

struct updateManifest {
    std::string version;  // "X.Y.Z"
    std::string url;      // the package
    std::string sha256;   // 64 lowercase hex digits
    std::int64_t size = 0;
};

// The download page, and the manifest and signature addresses, under a web base (a trailing
// slash is dropped).
[[nodiscard]] std::string downloadPageURL(std::string_view webBase);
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
// port as the web base, with HTTPS, or HTTP only on a loopback host; never with user info, a
// fragment, a percent sign or a backslash anywhere. Otherwise the reason. The updater also
// compares the result with WinHttpCrackUrl's (checkPackageAddress).
[[nodiscard]] std::string checkPackageURL(std::string_view url, std::string_view webBase);

// The scheme, host and port of a URL that checkPackageURL's rule accepts: scheme and host
// lowercase, an IPv6 host without its brackets, the scheme's default port filled in.
struct urlOrigin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const urlOrigin&) const = default;
};
[[nodiscard]] std::optional<urlOrigin> urlOriginOf(std::string_view url);

// The signature file's text: base64 (blanks and line ends around it ignored) of exactly 64 bytes.
[[nodiscard]] result<std::array<std::uint8_t, 64>> decodeSignature(std::string_view text);

// True only for a web base of exactly "http://127.0.0.1:<port>" (one trailing slash allowed):
// the only web base for which a build configured for development trusts the development key.
[[nodiscard]] bool developmentKeyTrusted(std::string_view webBase);

// Whole-transfer limits of the updater's downloads: the manifest and its signature get
// manifestDeadline each; a package of `size` bytes at least packageMinRate bytes a second,
// and never less than packageDeadlineFloor.
inline constexpr duration manifestDeadline = std::chrono::seconds(30);
inline constexpr std::int64_t packageMinRate = 64 * 1024;
inline constexpr duration packageDeadlineFloor = std::chrono::seconds(60);
[[nodiscard]] duration packageDeadline(std::int64_t size);

// The package's file name in the state folder ("VeltranoAC-X.Y.Z.msi"), and the version of a
// file of that name (any case of the fixed parts); none for any other name.
[[nodiscard]] std::string packageFileName(std::string_view version);
[[nodiscard]] std::optional<std::string> packageFileVersion(std::string_view name);

// The pause before the next try after `failures` failed checks in a row: 10 min, 30 min, 2 h,
// then the regular 6 h.
[[nodiscard]] duration retryPause(int failures);

}  // namespace vt
