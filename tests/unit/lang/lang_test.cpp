// The program's texts: the generated table says exactly what the catalogs say, in every
// language, with every placeholder filled; the choice of language from the settings and from
// Windows' user interface language.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lang/lang.hpp"

namespace vt {
namespace {

nlohmann::json catalog(lang l) {
    std::ifstream f(std::string(VT_CATALOG_DIR) + "/" + std::string(langTag(l)) + ".json", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return nlohmann::json::parse(ss.str());
}

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        out.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return out;
}

// Every key the program uses (the enumeration is the only way to name a text) is in every
// catalog with the same text as in the table: a fault of the generator (escapes, UTF-8, the
// order of the languages) or a table out of date shows here.
TEST(Texts, TheTableIsTheCatalogsAndEveryPlaceholderFills) {
    ASSERT_GT(textKeyCount, 0u);
    for (int li = 0; li < langCount; ++li) {
        const lang l = static_cast<lang>(li);
        const nlohmann::json cat = catalog(l);
        ASSERT_TRUE(cat.is_object()) << langTag(l);
        for (std::size_t i = 0; i < textKeyCount; ++i) {
            const auto k = static_cast<textKey>(i);
            const std::string key(textKeyName(k));
            SCOPED_TRACE(std::string(langTag(l)) + " " + key);
            ASSERT_TRUE(cat.contains(key));
            const std::string want = cat.at(key).get<std::string>();
            EXPECT_EQ(text(l, k), want);
            // Only the hint of a failure without a kind is empty, and in every language.
            EXPECT_EQ(want.empty(), key == "kind.none.hint");
            // Filled with a value per placeholder, nothing of a placeholder is left.
            std::vector<std::pair<std::string, std::string>> vals;
            for (const std::string& p : split(textPlaceholders(k))) vals.emplace_back(p, "<" + p + ">");
            std::string filled(text(l, k));
            for (const auto& [p, v] : vals) {
                EXPECT_NE(filled.find("{" + p + "}"), std::string::npos) << p;
                filled = fillText(filled, {{p, v}});
                EXPECT_NE(filled.find(v), std::string::npos) << p;
            }
            EXPECT_EQ(filled.find('{'), std::string::npos) << filled;
        }
    }
    // Spot checks of escapes in the table: a line feed, the ellipsis, the middle dot, guillemets.
    EXPECT_EQ(text(lang::esAR, textKey::trayStatusStarting), "Iniciando\u2026");
    EXPECT_EQ(text(lang::esAR, textKey::trayStatusActiveGame), "Protegido \u00b7 CS2 abierto");
    EXPECT_NE(text(lang::ptBR, textKey::boxAlreadyRunning).find("\u00abMostrar \u00edcones ocultos\u00bb"),
              std::string::npos);
    EXPECT_NE(text(lang::en, textKey::boxPairCode).find(":\n\n{code}\n\n"), std::string::npos);
}

TEST(Texts, FillingReplacesOnlyTheNamedPlaceholdersAndNeverReadsAValueAgain) {
    struct row {
        std::string tmpl, want;
    };
    for (const row& r : {
             row{"Código: {code}", "Código: {link}"},  // a value is not a template
             row{"{code}{code}", "{link}{link}"},      // every occurrence
             row{"{other} {code}", "{other} {link}"},  // an unknown name stays
             row{"{ {code} }", "{ {link} }"},          // lone braces stay
             row{"sin marcadores", "sin marcadores"},
             row{"al final {code", "al final {code"},  // not closed
             row{"{}", "{}"},
             row{"", ""},
         })
        EXPECT_EQ(fillText(r.tmpl, {{"code", "{link}"}, {"link", "x"}}), r.want) << r.tmpl;
}

TEST(Texts, TheLanguageOfWindowsAndOfTheChoice) {
    struct uiRow {
        std::string_view name;
        lang want;
    };
    for (const uiRow& r :
         {uiRow{"pt-BR", lang::ptBR}, uiRow{"pt-PT", lang::ptBR}, uiRow{"PT", lang::ptBR}, uiRow{"pt_BR", lang::ptBR},
          uiRow{"es-AR", lang::esAR}, uiRow{"es-ES", lang::esAR}, uiRow{"es-419", lang::esAR}, uiRow{"es", lang::esAR},
          uiRow{"en-US", lang::en}, uiRow{"fr-FR", lang::en}, uiRow{"pte", lang::en}, uiRow{"e", lang::en},
          uiRow{"", lang::en}, uiRow{"-pt", lang::en}})
        EXPECT_EQ(langOfUILanguage(r.name), r.want) << r.name;

    struct choiceRow {
        std::string_view choice, ui;
        bool valid;
        lang want;
    };
    for (const choiceRow& r : {
             choiceRow{"auto", "pt-BR", true, lang::ptBR},
             choiceRow{"auto", "de-DE", true, lang::en},
             choiceRow{"auto", "", true, lang::en},
             choiceRow{"es-AR", "pt-BR", true, lang::esAR},
             choiceRow{"pt-BR", "en-US", true, lang::ptBR},
             choiceRow{"en", "es-AR", true, lang::en},
             // Not choices: they follow Windows as "auto" does.
             choiceRow{"EN", "es-AR", false, lang::esAR},
             choiceRow{"pt", "es-AR", false, lang::esAR},
             choiceRow{"en-US", "pt-BR", false, lang::ptBR},
             choiceRow{"", "pt-BR", false, lang::ptBR},
             choiceRow{"Auto", "es-MX", false, lang::esAR},
         }) {
        EXPECT_EQ(validLanguageChoice(r.choice), r.valid) << r.choice;
        EXPECT_EQ(resolveLanguage(r.choice, r.ui), r.want) << r.choice << " " << r.ui;
    }
    for (int li = 0; li < langCount; ++li) EXPECT_EQ(langOfTag(langTag(static_cast<lang>(li))), static_cast<lang>(li));
}

TEST(Texts, TheProcessLanguageIsSpanishUntilSet) {
    EXPECT_EQ(currentLang(), lang::esAR);
    EXPECT_EQ(tr(textKey::trayMenuQuit), "Salir");
    setCurrentLang(lang::ptBR);
    EXPECT_EQ(tr(textKey::trayMenuPairCode, {{"code", "AB-12"}}), "Vincular este PC (código AB-12)");
    setCurrentLang(lang::en);
    EXPECT_EQ(tr(textKey::consolePairPage, {{"link", "http://x"}}), "Confirm it at http://x");
    setCurrentLang(lang::esAR);
}

}  // namespace
}  // namespace vt
