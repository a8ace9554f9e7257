#pragma once
// The running executable's own path.
#include <string>

#include "base/error.hpp"

namespace vt {

// The full path of the running executable, long paths included (up to 32,767 characters).
[[nodiscard]] result<std::wstring> ownExePath();

}  // namespace vt
