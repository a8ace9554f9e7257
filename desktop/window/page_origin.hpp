#pragma once
// Which documents the window host trusts: only those of the page's own origin (uiOrigin).
// Every navigation elsewhere is refused and every web message from elsewhere is dropped.
// Portable.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt {

// True when `url` lies on uiOrigin: scheme "https", host "app.veltrano.localhost" (both
// without regard to ASCII case), no user information, no port or port 443, then the end, a
// path, a query or a fragment. Everything else is foreign: other schemes (about:, data:,
// blob:, file:, javascript:), other hosts, look-alikes such as
// "https://app.veltrano.localhost.evil/" or "https://app.veltrano.localhost@evil/", and any
// text that is not in the canonical form the web view reports (a backslash or a
// percent escape in the host).
[[nodiscard]] bool onPageOrigin(std::string_view url) noexcept;

// A URL as one log line shows it: at most `max` characters (a cut one ends in "…"), control
// characters as blanks.
[[nodiscard]] std::string urlForLog(std::string_view url, std::size_t max = 80);

}  // namespace vt
