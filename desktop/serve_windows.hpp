#pragma once
// The system's own content types, for serving the page on Windows.
#include "desktop/serve.hpp"

namespace vt {

// Reads the "Content Type" value of HKEY_CLASSES_ROOT\<ext>; nullopt when the
// system has none registered. Any thread; each call reads the registry afresh.
[[nodiscard]] std::optional<std::string> registryContentType(std::string_view ext);

// A lookup for serveUIRequest backed by registryContentType.
[[nodiscard]] const contentTypeLookup& systemContentTypes();

}  // namespace vt
