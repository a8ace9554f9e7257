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

// The optional entropy of every protect and unprotect call of the token store. It is part of
// the token file's format: a file can only be read back with the same text, so it changes only
// with a new format version ("v001"). It binds the file to this program, it is not a secret.
inline constexpr char dpapiEntropy[] = "VeltranoAC/device-token/v001";

}  // namespace vt
