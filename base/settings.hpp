#pragma once
// Build settings of this deployment.
namespace vt {

inline constexpr const char* version = "0.1.0";
// The vendor's website origin (scheme and host, no trailing slash): the default of --api.
inline constexpr const char* defaultWebBase = "https://veltrano.gg";
// Host name of the vendor's website, shown in texts.
inline constexpr const char* vendorHost = "veltrano.gg";
// Invite link of the support chat.
inline constexpr const char* supportChatURL = "https://discord.gg/veltrano";

}  // namespace vt
