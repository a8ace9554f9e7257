#pragma once
// The two records the window's page and its host exchange as JSON text:
// `viewState` (host to page) and `windowCmd` (page to host). Portable; no
// Win32.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/status.hpp"
#include "base/ctx.hpp"
#include "base/error.hpp"
#include "update/update_state.hpp"

namespace vt {

// The page's name of an agent state: "pairing", "active", "offline", and
// "starting" for stateStarting and any value outside the four states.
[[nodiscard]] std::string_view stateName(agentState s) noexcept;

// Milliseconds since 1970-01-01 UTC, the fraction of a millisecond dropped
// (rounded down, also before 1970). The zero time_point{} gives 0.
[[nodiscard]] std::int64_t unixMillis(timePoint t) noexcept;

// The state pushed into the page. A value; complete in itself (each replaces
// the last).
struct viewState {
    std::string State = "starting";
    std::string PairCode;
    std::string PairURL;
    bool GameRunning = false;
    std::string LastError;
    std::int64_t LastBeat = 0;
    std::string Version;
    bool Autostart = false;
    bool Linked = false;
    std::string WebBase;
    // The kind of lastError (errorKindName): "" when none, else "network",
    // "unreachable", "secure", "server", "outdated" or "other".
    std::string ErrorKind;
    // While offline, when the next attempt comes, in milliseconds since 1970
    // (unixMillis); 0 otherwise. The page counts down to it.
    std::int64_t NextTry = 0;
    // The last time the service answered normally, as unixMillis; 0: never.
    std::int64_t LastContact = 0;
    // Why pairing is on offer again (pairReasonName): "", "rejected" (the
    // service no longer knows this PC) or "unlinked" (the user unlinked it);
    // kept until the next pairing is confirmed.
    std::string PairReason;

    // Offline because the service refuses this version (it answered 426).
    bool Outdated = false;
    // The updater: its phase ("idle", "checking", "downloading", "waiting",
    // "installing"), the newer version on offer ("" when none), the last check's
    // result ("", "upToDate", "noRelease", "failed") and, when failed, the
    // reason in the player's words; when that check ended (unixMillis; 0: none
    // yet); whether this copy updates itself (false for a copy the installer
    // did not put in place, and without an updater).
    std::string Update = "idle";
    std::string UpdateOffer;
    std::string UpdateResult;
    std::string UpdateFailure;
    std::int64_t UpdateChecked = 0;
    bool SelfUpdate = false;
    // The "Avisos" switch: the tray icon's notifications are on.
    bool Notify = true;

    // The last report the service accepted (reportSummary). "lastReport": when
    // it went out, as unixMillis; 0 before any report. "reportCopy": the copy
    // that "openReport" shows is this report. "reportChecks": the check names
    // the service had asked for that this version knows, in order; "reportOtherChecks":
    // how many other names it had asked for. The counts, each -1 when the report
    // does not tell it (the check was not asked or could not run): "reportProcesses"
    // (process_hashes), "reportModules" (modules of the game), "reportDrivers"
    // (drivers), "reportInputDevices" (input_devices) and "reportFindings"
    // (handles + overlays + integrity entries not ok, -1 unless every one of
    // those checks that was asked ran and one was). The system facts, each "on",
    // "off" or "unknown" (not read, or no "system" check): "sysTestSigning",
    // "sysHvci", "sysSecureBoot", "sysKernelDebugger", "sysGameDebugger",
    // "sysTpm2", "sysKernelDma", "sysDriverBlocklist".
    std::int64_t LastReport = 0;
    bool ReportCopy = false;
    std::vector<std::string> ReportChecks;
    std::int64_t ReportOtherChecks = 0;
    std::int64_t ReportProcesses = -1;
    std::int64_t ReportModules = -1;
    std::int64_t ReportDrivers = -1;
    std::int64_t ReportInputDevices = -1;
    std::int64_t ReportFindings = -1;
    std::string SysTestSigning = "unknown";
    std::string SysHvci = "unknown";
    std::string SysSecureBoot = "unknown";
    std::string SysKernelDebugger = "unknown";
    std::string SysGameDebugger = "unknown";
    std::string SysTpm2 = "unknown";
    std::string SysKernelDma = "unknown";
    std::string SysDriverBlocklist = "unknown";
    // The player's language choice ("auto", "es-AR", "pt-BR", "en") and the catalog in use
    // ("es-AR", "pt-BR", "en").
    std::string Language = "auto";
    std::string Lang = "es-AR";

    // Compact JSON, every key present, in the order "state", "pairCode",
    // "pairUrl", "gameRunning", "lastError", "lastBeat", "version", "autostart",
    // "linked", "webBase", "errorKind", "nextTry", "lastContact", "pairReason",
    // "outdated", "update", "updateOffer", "updateResult", "updateFailure", "updateChecked",
    // "selfUpdate", "notify", "lastReport", "reportCopy", "reportChecks",
    // "reportOtherChecks", "reportProcesses", "reportModules", "reportDrivers", "reportInputDevices",
    // "reportFindings", "sysTestSigning", "sysHvci", "sysSecureBoot",
    // "sysKernelDebugger", "sysGameDebugger", "sysTpm2", "sysKernelDma",
    // "sysDriverBlocklist", "language", "lang".
    [[nodiscard]] std::string json() const;
};

// The technical line the page shows for a refused version (in the place of lastError).
[[nodiscard]] std::string outdatedDetail(std::string_view version);

// The state for the agent's status `s`, the client's version, the web base as
// given on the command line and whether start with Windows is registered right
// now.
[[nodiscard]] viewState newViewState(const status& s, std::string_view version, std::string_view webBase,
                                     bool autostart);

// The updater's fields of `v` from its state `u`.
void setUpdateFields(viewState& v, const updateState& u);

// A command from the page.
struct windowCmd {
    std::string Cmd;     // "ready", "openPairPage", "copy", "setAutostart",
                         // "setNotify", "updateNow", "checkUpdates",
                         // "openDownload", "openReport", "openSecurity",
                         // "setLanguage", ... compared exactly
    bool Value = false;  // argument of "setAutostart" and "setNotify"
    std::string Text;    // argument of "copy"; of "openSecurity", the page's key
                         // ("coreisolation" or "devicesecurity"); of "setLanguage",
                         // the choice ("auto", "es-AR", "pt-BR" or "en")

    // The program's own encoding: always all three keys, in the order "cmd",
    // "value", "text".
    [[nodiscard]] std::string json() const;
};

// Decodes a command. Lenient about presence: a missing or null member keeps its
// default and unknown members are ignored; a JSON null as the whole text gives
// an empty command (which the main process drops). Strict about form: text that
// isn't JSON, JSON that is neither an object nor null, and a member of the
// wrong type ("cmd"/"text" not a string, "value" not a boolean) are errors, so
// a malformed message is never half-read.
[[nodiscard]] result<windowCmd> parseWindowCmd(std::string_view text);

// The state text as the page receives it: the JSON object re-encoded by the project's JSON
// writer, members in their order, so that "<", ">", "&", U+2028 and U+2029 inside strings
// are \u escapes and nothing of the text can end a script's literal early; nullopt for text
// that is not one JSON object (or nests deeper than 32 levels, which no viewState does).
[[nodiscard]] std::optional<std::string> pageState(std::string_view stateJSON);

}  // namespace vt
