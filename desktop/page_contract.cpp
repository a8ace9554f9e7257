/*
 * Turns the agent's status and the updater's state into the JSON text the page reads, and the
 * page's JSON messages into commands. newViewState builds a fresh viewState, the last report
 * included; setUpdateFields then writes the updater's part over its defaults, and json() encodes
 * the whole value. Neither of the two touches Notify, Language or Lang, which keep their defaults
 * until a caller sets them. The other way, parseWindowCmd decodes one command, and pageState
 * re-encodes a state that is already text. No function here keeps anything between calls.
 */
#include "desktop/page_contract.hpp"

#include <chrono>

#include "api/api.hpp"
#include "base/json.hpp"

namespace vt {

std::string_view stateName(agentState s) noexcept {
    // There is no default label, so a compiler can warn when a new state lacks a case; a value
    // outside the enumerators falls through to the final return.
    switch (s) {
        case statePairing: return "pairing";
        case stateActive: return "active";
        case stateOffline: return "offline";
        case stateStarting: break;
    }
    return "starting";
}

namespace {

// The empty optional is tested before the dereference, so a fact read as false gives "off" and
// stays distinct from "unknown".
std::string factName(const std::optional<bool>& f) { return !f ? "unknown" : *f ? "on" : "off"; }

// The report keys of `v` from the summary `r`; a summary without a time is no report.
void setReportFields(viewState& v, const reportSummary& r) {
    // Returning here leaves the defaults of viewState in place: LastReport 0, counts -1 and facts
    // "unknown".
    if (r.At == timePoint{}) return;
    v.LastReport = unixMillis(r.At);
    v.ReportCopy = r.CopyKept;
    v.ReportChecks = r.Checks;
    v.ReportOtherChecks = r.OtherChecks;
    v.ReportProcesses = r.ProcessHashes;
    v.ReportModules = r.Modules;
    v.ReportDrivers = r.Drivers;
    v.ReportInputDevices = r.InputDevices;
    v.ReportFindings = r.Findings;
    v.SysTestSigning = factName(r.System.TestSigning);
    v.SysHvci = factName(r.System.HVCI);
    v.SysSecureBoot = factName(r.System.SecureBoot);
    v.SysKernelDebugger = factName(r.System.KernelDebugger);
    v.SysGameDebugger = factName(r.System.GameDebugger);
    v.SysTpm2 = factName(r.System.TPM2);
    v.SysKernelDma = factName(r.System.KernelDMAProtection);
    v.SysDriverBlocklist = factName(r.System.VulnerableDriverBlocklist);
}

}  // namespace

std::int64_t unixMillis(timePoint t) noexcept {
    using namespace std::chrono;
    // floor rather than duration_cast, which truncates toward zero: 1.5 ms before 1970 gives -2
    // here, where the cast would give -1.
    return floor<milliseconds>(t.time_since_epoch()).count();
}

std::string viewState::json() const {
    jsonWriter w;
    // A field added to viewState reaches the page only once it has its own line in this chain.
    w.beginObject()
        .member("state", State)
        .member("pairCode", PairCode)
        .member("pairUrl", PairURL)
        .member("gameRunning", GameRunning)
        .member("lastError", LastError)
        .memberInt("lastBeat", LastBeat)
        .member("version", Version)
        .member("autostart", Autostart)
        .member("linked", Linked)
        .member("webBase", WebBase)
        .member("errorKind", ErrorKind)
        .memberInt("nextTry", NextTry)
        .memberInt("lastContact", LastContact)
        .member("pairReason", PairReason)
        .member("outdated", Outdated)
        .member("update", Update)
        .member("updateOffer", UpdateOffer)
        .member("updateResult", UpdateResult)
        .member("updateFailure", UpdateFailure)
        .memberInt("updateChecked", UpdateChecked)
        .member("selfUpdate", SelfUpdate)
        .member("notify", Notify)
        .memberInt("lastReport", LastReport)
        .member("reportCopy", ReportCopy)
        .memberStrings("reportChecks", ReportChecks)
        .memberInt("reportOtherChecks", ReportOtherChecks)
        .memberInt("reportProcesses", ReportProcesses)
        .memberInt("reportModules", ReportModules)
        .memberInt("reportDrivers", ReportDrivers)
        .memberInt("reportInputDevices", ReportInputDevices)
        .memberInt("reportFindings", ReportFindings)
        .member("sysTestSigning", SysTestSigning)
        .member("sysHvci", SysHvci)
        .member("sysSecureBoot", SysSecureBoot)
        .member("sysKernelDebugger", SysKernelDebugger)
        .member("sysGameDebugger", SysGameDebugger)
        .member("sysTpm2", SysTpm2)
        .member("sysKernelDma", SysKernelDma)
        .member("sysDriverBlocklist", SysDriverBlocklist)
        .member("language", Language)
        .member("lang", Lang)
        .endObject();
    return w.take();
}

std::string outdatedDetail(std::string_view version) {
    return "HTTP 426: el servidor no acepta la versión " + std::string(version) + " de Veltrano AC";
}

viewState newViewState(const status& s, std::string_view version, std::string_view webBase, bool autostart) {
    viewState v;
    v.State = std::string(stateName(s.State));
    v.PairCode = s.PairCode;
    v.PairURL = s.PairURL;
    v.GameRunning = s.GameRunning;
    v.LastError = s.LastError;
    v.LastBeat = unixMillis(s.LastBeat);
    v.Version = std::string(version);
    v.Autostart = autostart;
    v.Linked = s.Linked;
    v.WebBase = std::string(webBase);
    v.ErrorKind = std::string(errorKindName(s.Kind));
    // A time left in the status from an earlier failure is not passed on: in any state but offline
    // the page gets 0.
    v.NextTry = s.State == stateOffline ? unixMillis(s.NextTry) : 0;
    v.LastContact = unixMillis(s.LastContact);
    v.PairReason = std::string(pairReasonName(s.Reason));
    // Both conditions count: an outdated kind in another state leaves this false and LastError as
    // the agent gave it. It is set after LastError, which the replacement below overwrites.
    v.Outdated = s.State == stateOffline && s.Kind == errorKind::outdated;
    // The refusal's own message is written for the console ("descargala desde…"); the page's
    // technical details say what happened.
    if (v.Outdated) v.LastError = outdatedDetail(version);
    setReportFields(v, s.LastReport);
    return v;
}

void setUpdateFields(viewState& v, const updateState& u) {
    v.Update = std::string(phaseName(u.Phase));
    v.UpdateOffer = u.Offered;
    v.UpdateResult = std::string(resultName(u.Result));
    // A failure text held alongside another result, such as upToDate, is replaced by an empty
    // string.
    v.UpdateFailure = u.Result == updateResult::failed ? u.Failure : std::string();
    v.UpdateChecked = unixMillis(u.CheckedAt);
    v.SelfUpdate = u.CanUpdate;
}

std::string windowCmd::json() const {
    jsonWriter w;
    w.beginObject().member("cmd", Cmd).member("value", Value).member("text", Text).endObject();
    return w.take();
}

result<windowCmd> parseWindowCmd(std::string_view text) {
    auto doc = parseJSON(text);
    if (!doc) return fail(error::wrap("comando de la ventana", doc.error()));
    if (auto e = requireObject(*doc)) return fail(error::wrap("comando de la ventana", e));
    // Filled locally and returned only after every member has decoded, so a failure hands back
    // just the error. For example {"cmd":"copy","text":"A"} gives Cmd "copy", Value false and Text
    // "A".
    windowCmd c;
    if (doc->is_null()) return c;
    if (auto e = getString(*doc, "cmd", c.Cmd)) return fail(error::wrap("comando de la ventana", e));
    if (auto e = getBool(*doc, "value", c.Value)) return fail(error::wrap("comando de la ventana", e));
    if (auto e = getString(*doc, "text", c.Text)) return fail(error::wrap("comando de la ventana", e));
    return c;
}

namespace {

// A state deeper than this is no viewState; the limit keeps the re-encoding's recursion small.
constexpr int maxStateDepth = 32;

// Writes `v` and all below it into `w`. The root is depth 0 and scalars count too, so a value at
// depth 32 is written and one at 33 refused. On false, `w` holds unfinished JSON and must be
// discarded.
bool writeState(jsonWriter& w, const nlohmann::ordered_json& v, int depth) {
    if (depth > maxStateDepth) return false;
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::object:
            w.beginObject();
            for (const auto& [k, x] : v.items()) {
                w.key(k);
                if (!writeState(w, x, depth + 1)) return false;
            }
            w.endObject();
            return true;
        case nlohmann::ordered_json::value_t::array:
            w.beginArray();
            for (const auto& x : v) {
                if (!writeState(w, x, depth + 1)) return false;
            }
            w.endArray();
            return true;
        case nlohmann::ordered_json::value_t::string: w.str(v.get_ref<const std::string&>()); return true;
        case nlohmann::ordered_json::value_t::boolean: w.boolean(v.get<bool>()); return true;
        case nlohmann::ordered_json::value_t::number_integer: w.integer(v.get<std::int64_t>()); return true;
        // Kept apart from the signed case because 18446744073709551615 does not fit an int64_t and
        // would come out as -1.
        case nlohmann::ordered_json::value_t::number_unsigned: w.uinteger(v.get<std::uint64_t>()); return true;
        // Numbers print as plain digits, exponent and sign; no other characters.
        case nlohmann::ordered_json::value_t::number_float: w.raw(v.dump()); return true;
        case nlohmann::ordered_json::value_t::null: w.raw("null"); return true;
        // Binary and discarded values have no JSON text form, so they fail the whole encoding.
        default: return false;
    }
}

}  // namespace

std::optional<std::string> pageState(std::string_view stateJSON) {
    auto v = parseOrderedJSON(stateJSON);
    // Valid JSON with another root, such as [1], is refused as well.
    if (!v || !v->is_object()) return std::nullopt;
    jsonWriter w;
    if (!writeState(w, *v, 0)) return std::nullopt;
    return w.take();
}

}  // namespace vt
