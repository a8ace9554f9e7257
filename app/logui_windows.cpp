#include "app/logui.hpp"

#include <string>

#include "app/console.hpp"
#include "app/stdtext_windows.hpp"
#include "base/log.hpp"

namespace vt {

void logUI::setStatus(const status& s) {
    std::string text = s.String();
    {
        std::lock_guard lk(mu_);
        if (text == logged_) return;
        logged_ = text;
    }
    logf("estado: %s", text.c_str());
}

void logUI::showPairCode(const std::string& code, const std::string& link) {
    // Best effort: a closed or full output loses the text, the code stays in the status.
    (void)writeStdText(STD_OUTPUT_HANDLE, pairCodeLines(code, link));
}

}  // namespace vt
