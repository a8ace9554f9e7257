#pragma once
// Build settings of this deployment.
namespace vt {

// The client version, "X.Y.Z", set at build time (VT_VERSION; "0.1.0" by default). Defined by
// the program's generated version source, so it is the same everywhere in one program.
extern const char version[];
// The vendor's website origin (scheme and host, no trailing slash): the default of --api.
inline constexpr const char* defaultWebBase = "https://veltrano.gg";
// Host name of the vendor's website, shown in texts.
inline constexpr const char* vendorHost = "veltrano.gg";
// Invite link of the support chat.
inline constexpr const char* supportChatURL = "https://discord.gg/veltrano";

// The public halves of the keys that sign the update manifest (ECDSA P-256, X then Y in hex).
// The release key's private half stays with the vendor's release process; the development
// key belongs to the development service (tools/devservice) and is trusted only by a
// development build (developmentBuild), and there only for the web base http://127.0.0.1:<port>.
inline constexpr const char* releaseUpdateKey =
    "1f17e5a00e0049751302770f806d4909df5888bfc6008847674f4beedd57cde4"
    "daf3db125823d356e4aee94473c8e63f2b030ebec24e3b6add45236cf30ed29c";
inline constexpr const char* developmentUpdateKey =
    "bda75a41871125b1bb259b6badb851e9f3e9c8e8a97800537740daca6e5bf7d8"
    "460880635db52f52ed5a6e02e3f6df802e8837defb812436ec97f4f83d17358c";

// True in a build configured for development and tests (the CMake option
// VT_TRUST_DEVELOPMENT_KEY, off by default, on in scripts/build.sh): only such a build trusts
// the development key, and only such a build restarts after an update with a web base other
// than defaultWebBase. A release build does neither.
[[nodiscard]] bool developmentBuild() noexcept;

// The optional entropy of every protect and unprotect call of the token store. It is part of
// the token file's format: a file can only be read back with the same text, so it changes only
// with a new format version ("v001"). It binds the file to this program, it is not a secret.
inline constexpr char dpapiEntropy[] = "VeltranoAC/device-token/v001";

}  // namespace vt
