#include "app/cli.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/installer.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

// A text option takes its value after "=" or from the next argument; a toggle never consumes the
// next argument.
enum class kind { text, toggle };

// Names are stored without dashes. valueName is null for toggles, so it may be read only when k is
// text.
struct optionDef {
    const char* name;
    kind k;
    const char* valueName;  // shown in the usage for text options
    const char* help;
};

// In the order the usage lists them.
constexpr optionDef optionDefs[] = {
    {"api", kind::text, "URL", "URL de Veltrano"},
    {"selftest", kind::text, "archivo",
     "prueba de humo: corre los chequeos sin red, escribe si anduvieron en este archivo JSON y sale"},
    {"licenses", kind::text, "archivo", "escribe los avisos de licencias de terceros en este archivo y sale"},
    {"no-tray", kind::toggle, nullptr, "sin icono en la bandeja (para diagnóstico)"},
    {"background", kind::toggle, nullptr, "arranque automático con Windows: queda en la bandeja sin abrir la ventana"},
    {"window-behind", kind::toggle, nullptr,
     "uso interno del instalador: abre la ventana sin ponerla delante de las demás"},
    {"debug-ui", kind::toggle, nullptr, "habilita las herramientas de desarrollo en la ventana"},
    {"ui", kind::toggle, nullptr, "uso interno: proceso de la ventana (lo abre el propio AC)"},
    {"installer", kind::text, "paso", "uso interno del instalador: quit, remove o start:<nivel>"},
};

// The match is exact and case-sensitive, so "--API" is unknown. The pointer leads into the
// constant table and stays valid.
const optionDef* findOption(std::string_view name) {
    for (const auto& d : optionDefs)
        if (name == d.name) return &d;
    return nullptr;
}

// An unreadable value gives nullopt rather than false, so "--no-tray=yes" and "--no-tray=" are
// reported instead of quietly switching the option off.
std::optional<bool> parseToggle(std::string_view v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
    return std::nullopt;
}

void assign(options& o, std::string_view name, const std::string& value, bool on) {
    if (name == "api") o.api = value;
    if (name == "selftest") o.selftest = value;
    if (name == "licenses") o.licenses = value;
    if (name == "no-tray") o.noTray = on;
    if (name == "background") o.background = on;
    if (name == "window-behind") o.windowBehind = on;
    if (name == "debug-ui") o.debugUI = on;
    if (name == "ui") o.ui = on;
    if (name == "installer") o.installer = value;
}

}  // namespace

// -h and --help are not in the table, as the parser handles them itself, so their entry is added
// by hand at the end.
std::string usageText() {
    std::string u = "Uso: VeltranoAC.exe [opciones]\n\nOpciones:\n";
    for (const auto& d : optionDefs) {
        u += "  --";
        u += d.name;
        if (d.k == kind::text) {
            u += ' ';
            u += d.valueName;
        }
        u += "\n        ";
        u += d.help;
        if (std::string_view(d.name) == "api") u += strf(" (por omisión \"%s\")", defaultWebBase);
        u += '\n';
    }
    u += "  -h, --help\n        muestra esta ayuda y sale\n";
    return u;
}

cliOutcome parseCommandLine(const std::vector<std::string>& args) {
    cliOutcome r;
    // Returns a copy of r, which still holds the options read before the error.
    auto invalid = [&](const std::string& msg) {
        r.exitCode = 2;
        r.err = msg + "\n\n" + usageText();
        return r;
    };
    bool apiGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // No positional arguments exist, so "--" is accepted only as the last argument.
        if (a == "--") {
            if (i + 1 < args.size()) return invalid(strf("argumento inesperado: \"%s\"", args[i + 1].c_str()));
            break;
        }
        // Also refuses the empty argument and a lone "-", which makes reading a[1] below valid.
        if (a.size() < 2 || a[0] != '-') return invalid(strf("argumento inesperado: \"%s\"", a.c_str()));
        const size_t dashes = a[1] == '-' ? 2 : 1;
        std::string_view body = std::string_view(a).substr(dashes);
        // Refuses forms such as "---ui" and "--=x", which would leave no usable name.
        if (body.empty() || body[0] == '-' || body[0] == '=')
            return invalid(strf("opción mal escrita: \"%s\"", a.c_str()));
        std::string_view name = body;
        std::optional<std::string> value;
        // Splits at the first "=", so the value may contain more of them. "--selftest=" yields a
        // present but empty value, and the next argument is then not consumed.
        if (size_t eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            value = std::string(body.substr(eq + 1));
        }
        // Help wins over whatever follows it, but an error earlier in the list has already ended
        // the parse.
        if (name == "h" || name == "help") {
            r.exitCode = 0;
            r.out = usageText();
            return r;
        }
        const optionDef* d = findOption(name);
        // Messages name the option the way it was typed: "-x" or "--x".
        const std::string typed = a.substr(0, dashes + name.size());
        if (!d) return invalid(strf("opción desconocida: %s", typed.c_str()));
        if (d->k == kind::toggle) {
            bool on = true;
            if (value) {
                auto t = parseToggle(*value);
                if (!t)
                    return invalid(strf("valor no válido \"%s\" para %s: es un interruptor (true o false)",
                                        value->c_str(), typed.c_str()));
                on = *t;
            }
            assign(r.opts, name, {}, on);
            continue;
        }
        // The next argument is taken as it stands, even with a leading dash: "--selftest --ui"
        // stores "--ui" as the path. The increment keeps the loop from reading it again as an
        // option.
        if (!value) {
            if (i + 1 >= args.size()) return invalid(strf("falta el valor de la opción %s", typed.c_str()));
            value = args[++i];
        }
        // Records that the option was typed, so that an empty "--api=" is checked too.
        if (name == "api") apiGiven = true;
        assign(r.opts, name, *value, false);
    }
    // The default is ours; only a value the user typed needs the check.
    if (apiGiven)
        if (std::string why = checkWebBase(r.opts.api); !why.empty()) return invalid(why);
    // runInstallerStep converts the level without further tests and depends on this check.
    if (!r.opts.installer.empty())
        if (std::string why = checkInstallerStep(r.opts.installer); !why.empty()) return invalid(why);
    return r;
}

}  // namespace vt
