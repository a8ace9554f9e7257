#include "app/logui.hpp"

#include <string>

#include "app/console.hpp"
#include "app/stdtext_windows.hpp"
#include "base/log.hpp"
#include "lang/lang.hpp"

namespace vt {

void logUI::setStatus(const status& s) {
    std::string text = s.String();
    {
        std::lock_guard lk(mu_);
        if (text == logged_) return;
        logged_ = text;
    }
    logf("estado: %s", text.c_str());
    // The log's copy on the console is Spanish, for support; a player of another language also
    // reads the status in theirs. Best effort, as the code's lines.
    if (currentLang() != lang::esAR) {
        (void)writeStdText(STD_OUTPUT_HANDLE, tr(textKey::consoleStatus, {{"status", statusWords(s)}}) + "\n");
    }
}

void logUI::showPairCode(const std::string& code, const std::string& link) {
    // Best effort: a closed or full output loses the text, the code stays in the status.
    (void)writeStdText(STD_OUTPUT_HANDLE, pairCodeLines(code, link));
}

}  // namespace vt
