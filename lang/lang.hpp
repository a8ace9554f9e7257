#pragma once
// The player's language and the texts of the program in it. The texts come from the catalogs of
// ui/i18n (one per language, es-AR the reference), turned into a table at build time; the code
// names each text by its `textKey`, so every text it shows is in every catalog. Portable; no
// Win32. The log is not translated: it is Spanish, for support.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lang/text_keys.hpp"

namespace vt {

// The catalogs, in the table's order.
enum class lang : int { esAR, ptBR, en };
inline constexpr int langCount = 3;

// "es-AR", "pt-BR", "en".
[[nodiscard]] std::string_view langTag(lang l) noexcept;
// The catalog named exactly by `tag`; none for any other text.
[[nodiscard]] std::optional<lang> langOfTag(std::string_view tag) noexcept;

// The player's choice as kept in the settings and sent by the page: "auto" (follow Windows) or
// a catalog's tag.
inline constexpr std::string_view autoLanguage = "auto";
[[nodiscard]] bool validLanguageChoice(std::string_view choice) noexcept;
// The catalog for a Windows user interface language (a BCP 47 name such as "pt-BR"): any "pt"
// gives pt-BR, any "es" es-AR, anything else (an empty name included) en.
[[nodiscard]] lang langOfUILanguage(std::string_view name) noexcept;
// The catalog in use for `choice`: the chosen one, or for "auto" (or a choice that is not
// valid) the one of `uiLanguage`.
[[nodiscard]] lang resolveLanguage(std::string_view choice, std::string_view uiLanguage) noexcept;

// The process's language: es-AR until set. Any thread; a text already shown stays as it was.
[[nodiscard]] lang currentLang() noexcept;
void setCurrentLang(lang l) noexcept;

// The text of `k` in `l`, placeholders unfilled.
[[nodiscard]] std::string_view text(lang l, textKey k) noexcept;
// The catalog key of `k` ("tray.menu.open") and its placeholders ("code,link"; "" for none).
[[nodiscard]] std::string_view textKeyName(textKey k) noexcept;
[[nodiscard]] std::string_view textPlaceholders(textKey k) noexcept;

using textArgs = std::initializer_list<std::pair<std::string_view, std::string_view>>;
// `tmpl` with each "{name}" of `args` replaced by its value; the values are not read again for
// placeholders, and a "{…}" that no argument names stays as it is.
[[nodiscard]] std::string fillText(std::string_view tmpl, textArgs args);
// The text of `k` in the process's language, filled.
[[nodiscard]] std::string tr(textKey k, textArgs args = {});

}  // namespace vt
