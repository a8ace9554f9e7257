/*
 * Turns the desktop's settings into compact JSON and back. Parsing starts from a default-filled
 * struct and overwrites only the members it finds, which is why the writer may leave one out.
 */
#include "state/prefs.hpp"

#include "base/json.hpp"
#include "lang/lang.hpp"

namespace vt {

std::string prefsJSON(const desktopPrefs& p) {
    jsonWriter w;
    w.beginObject()
        .member("notify", p.Notify)
        .member("closeHintShown", p.CloseHintShown)
        .member("quitAsked", p.QuitAsked);
    if (p.Language != autoLanguage) w.member("language", p.Language);
    w.endObject();
    return w.take();
}

result<desktopPrefs> parsePrefs(std::string_view text) {
    auto doc = parseJSON(text);
    if (!doc) return fail(doc.error());
    if (!doc->is_object()) return fail("no es un objeto JSON");
    desktopPrefs p;
    // The first member of the wrong type drops the half-filled p, so a caller gets either complete
    // settings or an error.
    if (auto e = getBool(*doc, "notify", p.Notify)) return fail(e);
    if (auto e = getBool(*doc, "closeHintShown", p.CloseHintShown)) return fail(e);
    if (auto e = getBool(*doc, "quitAsked", p.QuitAsked)) return fail(e);
    if (auto e = getString(*doc, "language", p.Language)) return fail(e);
    if (!validLanguageChoice(p.Language)) p.Language = std::string(autoLanguage);
    return p;
}

}  // namespace vt
