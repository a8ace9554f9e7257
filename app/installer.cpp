#include "app/installer.hpp"

#include <string_view>

#include "app/cli.hpp"
#include "base/json.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"

namespace vt {

std::string checkInstallerStep(const std::string& step) {
    if (step == "quit" || step == "remove") return {};
    std::string_view s = step;
    if (s.starts_with("start:")) {
        std::string_view n = s.substr(6);
        bool digits = !n.empty() && n.size() <= 3;
        for (char c : n) digits = digits && c >= '0' && c <= '9';
        if (digits) return {};
    }
    return strf("paso del instalador desconocido: \"%s\" (quit, remove o start:<nivel>)", step.c_str());
}

std::string encodeRestartNote(const restartNote& n) {
    return "{\"api\":" + jsonQuote(n.webBase) + ",\"console\":" + (n.console ? "true" : "false") +
           ",\"at\":" + std::to_string(n.at) + "}";
}

result<restartNote> decodeRestartNote(std::string_view text) {
    auto v = parseJSON(text);
    if (!v) return fail(v.error());
    if (error e = requireObject(*v)) return fail(e);
    restartNote n;
    if (error e = getString(*v, "api", n.webBase)) return fail(e);
    if (error e = getBool(*v, "console", n.console)) return fail(e);
    if (error e = getInt64(*v, "at", n.at)) return fail(e);
    if (n.webBase.empty()) n.webBase = defaultWebBase;
    if (std::string why = checkWebBase(n.webBase); !why.empty()) return fail(why);
    return n;
}

std::optional<std::string> startArgs(const std::optional<restartNote>& note, int uiLevel, bool otherWebBases) {
    const bool interactive = uiLevel > 2;
    if (!note && !interactive) return std::nullopt;
    std::string args;
    if (note && note->console)
        args = "--no-tray";
    else if (!interactive)
        args = "--background";
    if (note && note->webBase != defaultWebBase && otherWebBases) {
        if (!args.empty()) args += ' ';
        // A checked URL (decodeRestartNote): no blanks, quotes or backslashes.
        args += "--api \"" + note->webBase + "\"";
    }
    return args;
}

bool restartNoteFresh(const restartNote& n, std::int64_t now) {
    return n.at <= now + 60 && now - n.at <= restartNoteLife;
}

}  // namespace vt
