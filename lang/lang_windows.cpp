#include "lang/lang_windows.hpp"

#include <windows.h>

#include <vector>

#include "base/text.hpp"
#include "lang/lang.hpp"

namespace vt {

std::string windowsUILanguage() {
    ULONG count = 0, size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
    // A list of names, each ended by a NUL, and a NUL after the last.
    std::vector<wchar_t> buf(size);
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size) || count == 0) return {};
    buf.back() = L'\0';
    return narrow(std::wstring(buf.data()));
}

void applyLanguageChoice(std::string_view choice) { setCurrentLang(resolveLanguage(choice, windowsUILanguage())); }

}  // namespace vt
