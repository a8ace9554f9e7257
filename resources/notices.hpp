#pragma once
// The licence notices of the third-party components built into the program.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vt {

// The notices text (UTF-8, "\n" line ends), embedded from resources/third_party_notices.txt.
extern const std::string_view thirdPartyNotices;

// Writes thirdPartyNotices to `path` (UTF-8), creating or truncating the file.
[[nodiscard]] error writeNotices(const std::string& path);

}  // namespace vt
