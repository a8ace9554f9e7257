#include "app/installer.hpp"

#include <string_view>

#include "base/settings.hpp"
#include "base/text.hpp"

namespace vt {

std::string checkInstallerStep(const std::string& step) {
    if (step == "quit" || step == "remove") return {};
    std::string_view s = step;
    if (s.starts_with("start:")) {
        std::string_view n = s.substr(6);
        // Three digits at most keep the later std::stoi in range: "start:5" passes, "start:" and
        // "start:1000" do not.
        bool digits = !n.empty() && n.size() <= 3;
        for (char c : n) digits = digits && c >= '0' && c <= '9';
        if (digits) return {};
    }
    return strf("paso del instalador desconocido: \"%s\" (quit, remove o start:<nivel>)", step.c_str());
}

std::optional<std::string> startArgs(const std::optional<restartNote>& note, int uiLevel, bool otherWebBases) {
    const bool interactive = uiLevel > 2;
    if (!note && !interactive) return std::nullopt;
    std::string args;
    if (note && note->console)
        args = "--no-tray";
    else if (!interactive && (!note || note->window == noteWindow::closed))
        args = "--background";
    else if (!interactive && note->window == noteWindow::behind)
        args = "--window-behind";
    if (note && note->webBase != defaultWebBase && otherWebBases) {
        if (!args.empty()) args += ' ';
        // A checked URL (decodeRestartNote): no blanks, quotes or backslashes.
        args += "--api \"" + note->webBase + "\"";
    }
    return args;
}

}  // namespace vt
