#include "base/settings.hpp"

namespace vt {

bool developmentBuild() noexcept {
#ifdef VT_TRUST_DEVELOPMENT_KEY
    return true;
#else
    return false;
#endif
}

}  // namespace vt
