/*
 * Feeds argument lists to parseCommandLine and checks the cliOutcome that comes back. An exitCode
 * of -1 means the line was accepted and opts holds the settings, 0 means help was asked for and
 * its text is in out, and 2 means the line was refused, with the reason and the usage in err. Most
 * tests walk a table and name the current row with SCOPED_TRACE, so one failing row neither hides
 * nor is confused with the others. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.hpp"
#include "base/settings.hpp"

namespace vt {
namespace {

using args = std::vector<std::string>;

TEST(CommandLine, NoArgumentsGiveTheDefaults) {
    cliOutcome r = parseCommandLine({});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.opts.api, defaultWebBase);
    EXPECT_TRUE(r.opts.selftest.empty());
    EXPECT_TRUE(r.opts.licenses.empty());
    EXPECT_FALSE(r.opts.noTray || r.opts.background || r.opts.debugUI || r.opts.ui);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
}

// Each row is compared against every field listed in tc, so an option that also changed a
// neighbouring setting would fail here, not just one that missed its own.
TEST(CommandLine, ValuesAndSwitchesInEveryWriting) {
    struct tc {
        args in;
        std::string api, selftest, licenses;
        bool noTray, background, debugUI, ui;
    };
    // Rows without --api expect this value, because an option that is absent leaves the default
    // address in place rather than an empty one.
    const std::string def = defaultWebBase;
    // Only the first equals sign separates name from value: -selftest=C:\a=b.json yields
    // C:\a=b.json. Repetition works for switches as for values: --no-tray sets true, then
    // --no-tray=0 puts it back to false. A closing -- with nothing after it is accepted.
    const tc cases[] = {
        {{"--api", "https://example.com"}, "https://example.com", "", "", false, false, false, false},
        {{"-api", "https://example.com"}, "https://example.com", "", "", false, false, false, false},
        {{"--api=https://example.com/"}, "https://example.com/", "", "", false, false, false, false},
        {{"-api=http://127.0.0.1:8080"}, "http://127.0.0.1:8080", "", "", false, false, false, false},
        {{"--selftest", "C:\\out.json"}, def, "C:\\out.json", "", false, false, false, false},
        {{"-selftest=C:\\a=b.json"}, def, "C:\\a=b.json", "", false, false, false, false},
        {{"--licenses", "Z:\\tmp\\n.txt"}, def, "", "Z:\\tmp\\n.txt", false, false, false, false},
        // The next argument is the value even when it looks like an option.
        {{"--licenses", "--no-tray"}, def, "", "--no-tray", false, false, false, false},
        {{"--no-tray"}, def, "", "", true, false, false, false},
        {{"-background"}, def, "", "", false, true, false, false},
        {{"--debug-ui", "--ui"}, def, "", "", false, false, true, true},
        {{"--ui", "--api", "http://localhost:9", "--debug-ui"}, "http://localhost:9", "", "", false, false, true, true},
        {{"--no-tray=false"}, def, "", "", false, false, false, false},
        {{"--no-tray", "--no-tray=0"}, def, "", "", false, false, false, false},
        {{"-background=true", "-ui=1"}, def, "", "", false, true, false, true},
        // The last of a repeated option wins.
        {{"--api", "https://a.io", "--api=https://b.io"}, "https://b.io", "", "", false, false, false, false},
        {{"--no-tray", "--"}, def, "", "", true, false, false, false},
        {{"--selftest="}, def, "", "", false, false, false, false},
    };
    for (const auto& c : cases) {
        // The whole list is joined for the trace because several rows begin with the same
        // argument, which alone would not tell them apart.
        std::string name;
        for (const auto& a : c.in) name += a + " ";
        SCOPED_TRACE(name);
        cliOutcome r = parseCommandLine(c.in);
        EXPECT_EQ(r.exitCode, -1) << r.err;
        EXPECT_EQ(r.opts.api, c.api);
        EXPECT_EQ(r.opts.selftest, c.selftest);
        EXPECT_EQ(r.opts.licenses, c.licenses);
        EXPECT_EQ(r.opts.noTray, c.noTray);
        EXPECT_EQ(r.opts.background, c.background);
        EXPECT_EQ(r.opts.debugUI, c.debugUI);
        EXPECT_EQ(r.opts.ui, c.ui);
        EXPECT_TRUE(r.err.empty());
    }
}

TEST(CommandLine, HelpPrintsTheUsageAndEndsWithZero) {
    // The last list ends in --x, which is not a known option. Help comes before it and decides the
    // outcome, so the result is still 0 with nothing in err.
    for (const args& a : {args{"-h"}, args{"--h"}, args{"-help"}, args{"--help"}, args{"--no-tray", "--help", "--x"}}) {
        SCOPED_TRACE(a[0]);
        cliOutcome r = parseCommandLine(a);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, usageText());
        EXPECT_TRUE(r.err.empty());
    }
}

TEST(CommandLine, UsageListsEveryOptionInOrderWithItsHelp) {
    const std::string u = usageText();
    const char* expected[][2] = {
        {"--api URL", "URL de Veltrano"},
        {"--selftest archivo",
         "prueba de humo: corre los chequeos sin red, escribe si anduvieron en este archivo JSON y sale"},
        {"--licenses archivo", "escribe los avisos de licencias de terceros en este archivo y sale"},
        {"--no-tray", "sin icono en la bandeja (para diagnóstico)"},
        {"--background", "arranque automático con Windows: queda en la bandeja sin abrir la ventana"},
        {"--window-behind", "uso interno del instalador: abre la ventana sin ponerla delante de las demás"},
        {"--debug-ui", "habilita las herramientas de desarrollo en la ventana"},
        {"--ui", "uso interno: proceso de la ventana (lo abre el propio AC)"},
    };
    // Each search starts where the previous help text was found, so an option printed out of order
    // is not found even though the usage contains it.
    size_t at = 0;
    for (const auto& e : expected) {
        // The two leading spaces and the newline tie the match to the option's own heading, not to
        // a mention of it inside some help text.
        size_t opt = u.find(std::string("  ") + e[0] + "\n", at);
        // Stops the test here, since a failed search gives npos, which is useless as the start of
        // the next one.
        ASSERT_NE(opt, std::string::npos) << e[0];
        size_t help = u.find(e[1], opt);
        ASSERT_NE(help, std::string::npos) << e[1];
        at = help;
    }
    EXPECT_NE(u.find(defaultWebBase), std::string::npos);
}

TEST(CommandLine, InvalidCommandLinesEndWithTwoAndTheUsageOnStderr) {
    struct tc {
        args in;
        std::string message;
    };
    // The message repeats the option as typed, dashes included, but without its value: -x=1 is
    // reported as -x. Names are case sensitive, so --API is unknown. After --, even --no-tray
    // counts as a plain argument, and those are refused.
    const tc cases[] = {
        {{"--nope"}, "opción desconocida: --nope"},
        {{"-x=1"}, "opción desconocida: -x"},
        {{"--API", "https://example.com"}, "opción desconocida: --API"},
        {{"--api"}, "falta el valor de la opción --api"},
        {{"--no-tray", "--selftest"}, "falta el valor de la opción --selftest"},
        {{"-licenses"}, "falta el valor de la opción -licenses"},
        {{"--no-tray=maybe"}, "valor no válido \"maybe\" para --no-tray"},
        {{"stray"}, "argumento inesperado: \"stray\""},
        {{"-"}, "argumento inesperado: \"-\""},
        {{"--", "--no-tray"}, "argumento inesperado: \"--no-tray\""},
        {{"---api=x"}, "opción mal escrita: \"---api=x\""},
        {{"-=x"}, "opción mal escrita: \"-=x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in[0]);
        cliOutcome r = parseCommandLine(c.in);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.empty());
        // Searching backwards from position 0 can only match at the very start, so this checks
        // that the reason comes before the usage.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(usageText()), std::string::npos);
    }
}

TEST(CommandLine, AnExplicitApiMustBeHttpsOrLoopbackHttp) {
    struct tc {
        const char* url;
        bool ok;
    };
    const tc cases[] = {
        {"https://veltrano.gg", true},
        {"https://veltrano.gg/", true},
        {"HTTPS://Veltrano.GG", true},
        {"https://staging.veltrano.gg:8443/base", true},
        {"https://10.0.0.5", true},
        {"https://[2001:db8::1]:443", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:18080/", true},
        {"http://127.1.2.3:80", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST", true},
        {"http://[::1]:9000", true},
        {"http://[::1]", true},
        {"http://veltrano.gg", false},
        {"http://10.0.0.5:8080", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.256", false},
        {"http://127.0.0", false},
        {"http://localhost.evil.example", false},
        {"http://[::2]", false},
        {"http://::1", false},
        {"http://user@127.0.0.1", false},
        {"http://127.0.0.1@evil.example", false},
        {"ftp://veltrano.gg", false},
        {"veltrano.gg", false},
        {"//veltrano.gg", false},
        {"https://", false},
        {"https:///path", false},
        {"https://veltrano.gg:", false},
        {"https://veltrano.gg:0", false},
        {"https://veltrano.gg:65536", false},
        {"https://veltrano.gg:80a", false},
        {"https://veltrano.gg/?x=1", false},
        {"https://veltrano.gg#top", false},
        {"https://velt rano.gg", false},
        {"https://veltrano.gg\\path", false},
        {"https://veltrano.gg/a\"b", false},  // it goes into a quoted argument when the client restarts
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Passing the address as its own argument lets the empty row arrive as an explicit value.
        // It is refused, whereas an empty --selftest= is accepted.
        cliOutcome r = parseCommandLine({"--api", c.url});
        if (c.ok) {
            EXPECT_EQ(r.exitCode, -1) << r.err;
            EXPECT_EQ(r.opts.api, c.url);
        } else {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err.rfind("--api ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(usageText()), std::string::npos);
        }
    }
}

TEST(CommandLine, PlainHttpToAnotherHostNamesTheReason) {
    // Uses the joined spelling, so the address rule is exercised for --api=value as well as for
    // the two-argument form.
    cliOutcome r = parseCommandLine({"--api=http://veltrano.gg"});
    ASSERT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("solo se admite para un servidor en esta misma PC"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vt
