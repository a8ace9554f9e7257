#pragma once
// The checks of a web base (the --api value, and the one a restart note names).
#include <string>

namespace vt {

// Empty when `url` is acceptable as --api (an absolute https URL, or an http URL of a loopback
// host, with no query or fragment), otherwise the Spanish reason.
[[nodiscard]] std::string checkWebBase(const std::string& url);

}  // namespace vt
