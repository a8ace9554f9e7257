/*
 * Codes a restart note as one JSON object, decodes it again and judges its age. Decoding rejects
 * wrong types, unknown window names and a web base that fails its check; age is left to a separate
 * call that takes the current time.
 */
#include "state/restart_note.hpp"

#include "base/json.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"
#include "base/webbase.hpp"

namespace vt {

namespace {

// Indexed by the value of noteWindow, so both must keep the same order.
constexpr const char* windowNames[] = {"closed", "behind", "front"};

}  // namespace

std::string encodeRestartNote(const restartNote& n) {
    return "{\"api\":" + jsonQuote(n.webBase) + ",\"console\":" + (n.console ? "true" : "false") +
           ",\"at\":" + std::to_string(n.at) + ",\"window\":\"" + windowNames[static_cast<int>(n.window)] + "\"}";
}

result<restartNote> decodeRestartNote(std::string_view text) {
    auto v = parseJSON(text);
    if (!v) return fail(v.error());
    if (error e = requireObject(*v)) return fail(e);
    restartNote n;
    if (error e = getString(*v, "api", n.webBase)) return fail(e);
    if (error e = getBool(*v, "console", n.console)) return fail(e);
    if (error e = getInt64(*v, "at", n.at)) return fail(e);
    std::string window = windowNames[0];
    if (error e = getString(*v, "window", window)) return fail(e);
    bool known = false;
    for (int i = 0; i < 3; ++i)
        if (window == windowNames[i]) {
            n.window = static_cast<noteWindow>(i);
            known = true;
        }
    if (!known) return fail(error::make(strf("ventana desconocida: \"%s\"", window.c_str())));
    // Filled in before the check, so a note with an empty address is accepted with the default
    // one.
    if (n.webBase.empty()) n.webBase = defaultWebBase;
    if (std::string why = checkWebBase(n.webBase); !why.empty()) return fail(why);
    return n;
}

bool restartNoteFresh(const restartNote& n, std::int64_t now) {
    // With now = 1000, notes written from 400 to 1060 pass.
    return n.at <= now + 60 && now - n.at <= restartNoteLife;
}

}  // namespace vt
