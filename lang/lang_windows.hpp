#pragma once
// The Windows side of the player's language.
#include <string>
#include <string_view>

namespace vt {

// The first of the user's preferred user interface languages (GetUserPreferredUILanguages), as
// a BCP 47 name ("pt-BR"); empty when Windows does not say.
[[nodiscard]] std::string windowsUILanguage();

// Makes the catalog for `choice` (see resolveLanguage) the process's language.
void applyLanguageChoice(std::string_view choice);

}  // namespace vt
