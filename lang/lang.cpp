/*
 * Picks the program's language and serves its texts from tables indexed by language and text key.
 * A choice or a Windows language name is resolved to a catalog, which setCurrentLang stores in one
 * process-wide atomic. tr reads that atomic, looks up the text and fills in its placeholders.
 * Out-of-range languages fall back to the first catalog and out-of-range keys give empty text, so
 * lookups stay inside the tables.
 */
#include "lang/lang.hpp"

#include <atomic>

namespace vt {

namespace catalogData {
// The tables are indexed by the numeric value of textKey, and texts first by that of lang, so
// their order must match the enums.
extern const char* const keys[textKeyCount];
extern const char* const placeholders[textKeyCount];
extern const char* const texts[langCount][textKeyCount];
}  // namespace catalogData

namespace {

// Relaxed order is enough because the value stands alone: no other data is published through it.
std::atomic<lang> current{lang::esAR};

// Same order as the lang enum, since langTag and langOfTag convert between index and enumerator by
// a cast.
constexpr std::string_view tags[langCount] = {"es-AR", "pt-BR", "en"};

// The primary subtag of a BCP 47 name ("pt" of "pt-BR"), lower-cased.
std::string primarySubtag(std::string_view name) {
    std::string p;
    for (char c : name) {
        // Stops at either separator, so "pt-BR", "pt_BR" and "PT" all give "pt".
        if (c == '-' || c == '_') break;
        p += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return p;
}

}  // namespace

std::string_view langTag(lang l) noexcept {
    const int i = static_cast<int>(l);
    return i >= 0 && i < langCount ? tags[i] : tags[0];
}

std::optional<lang> langOfTag(std::string_view tag) noexcept {
    for (int i = 0; i < langCount; ++i)
        if (tags[i] == tag) return static_cast<lang>(i);
    return std::nullopt;
}

bool validLanguageChoice(std::string_view choice) noexcept {
    return choice == autoLanguage || langOfTag(choice).has_value();
}

lang langOfUILanguage(std::string_view name) noexcept {
    const std::string p = primarySubtag(name);
    if (p == "pt") return lang::ptBR;
    if (p == "es") return lang::esAR;
    return lang::en;
}

lang resolveLanguage(std::string_view choice, std::string_view uiLanguage) noexcept {
    // "auto" is not in the tag table, so it falls through to the Windows language just as an
    // invalid choice does.
    if (auto l = langOfTag(choice)) return *l;
    return langOfUILanguage(uiLanguage);
}

lang currentLang() noexcept { return current.load(std::memory_order_relaxed); }

void setCurrentLang(lang l) noexcept { current.store(l, std::memory_order_relaxed); }

std::string_view text(lang l, textKey k) noexcept {
    const auto i = static_cast<std::size_t>(k);
    if (i >= textKeyCount) return {};
    int li = static_cast<int>(l);
    if (li < 0 || li >= langCount) li = 0;
    return catalogData::texts[li][i];
}

std::string_view textKeyName(textKey k) noexcept {
    const auto i = static_cast<std::size_t>(k);
    return i < textKeyCount ? catalogData::keys[i] : "";
}

std::string_view textPlaceholders(textKey k) noexcept {
    const auto i = static_cast<std::size_t>(k);
    return i < textKeyCount ? catalogData::placeholders[i] : "";
}

std::string fillText(std::string_view tmpl, textArgs args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    std::size_t i = 0;
    while (i < tmpl.size()) {
        const std::size_t open = tmpl.find('{', i);
        if (open == std::string_view::npos) break;
        const std::size_t close = tmpl.find('}', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = tmpl.substr(open + 1, close - open - 1);
        const std::pair<std::string_view, std::string_view>* hit = nullptr;
        // There is no break, so when a name occurs twice in the arguments the last one wins.
        for (const auto& a : args)
            if (a.first == name) hit = &a;
        out.append(tmpl.substr(i, open - i));
        if (hit) {
            out.append(hit->second);
            i = close + 1;
        } else {
            // Not a placeholder of ours: the brace stays, and the search goes on after it.
            out += '{';
            // Going on just after the brace lets a later placeholder still match: "{a {x}" with x
            // = 1 first keeps the "{", then finds "{x}" and gives "{a 1".
            i = open + 1;
        }
    }
    out.append(tmpl.substr(i));
    return out;
}

std::string tr(textKey k, textArgs args) { return fillText(text(currentLang(), k), args); }

}  // namespace vt
