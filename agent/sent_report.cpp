/*
 * Turns an accepted report into the facts stored beside its body, checks the two against each
 * other when they are read back, and draws from the body the figures shown to the player.
 * reportFactsJSON and readReportFacts must agree on keys, time unit and digest. summarizeReport
 * serves both a report just sent and one read back, and returns no error: what it cannot learn
 * stays -1 or absent.
 */
#include "agent/sent_report.hpp"

#include <algorithm>
#include <chrono>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

std::string bodyDigest(std::string_view body) { return hexLower(std::span<const std::uint8_t>(sha256(body))); }

bool has(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string reportFactsJSON(const sentReport& r) {
    using namespace std::chrono;
    jsonWriter w;
    // The time is cut to whole milliseconds, so a copy read back can be slightly earlier than the
    // original instant.
    w.beginObject()
        .memberInt("sent", floor<milliseconds>(r.At.time_since_epoch()).count())
        .memberStrings("checks", r.Checks)
        .member("sha256", bodyDigest(r.Body))
        .endObject();
    return w.take();
}

result<sentReport> readReportFacts(std::string_view facts, std::string body) {
    auto doc = parseJSON(facts);
    if (!doc) return fail(error::wrap("datos del informe guardado", doc.error()));
    if (!doc->is_object()) return fail("datos del informe guardado: no es un objeto");
    std::int64_t sent = 0;
    std::string digest;
    sentReport r;
    // All three members are read before the loop starts; the first error in this order is the one
    // reported.
    for (error e :
         {getInt64(*doc, "sent", sent), getStringList(*doc, "checks", r.Checks), getString(*doc, "sha256", digest)})
        if (e) return fail(error::wrap("datos del informe guardado", e));
    // A zero time would read as "no report yet" in the summary, so it is refused along with
    // negative ones.
    if (sent <= 0) return fail("datos del informe guardado: sin fecha de envío");
    if (digest != bodyDigest(body)) return fail("el informe guardado no coincide con sus datos");
    r.At = timePoint{} + std::chrono::milliseconds(sent);
    r.Body = std::move(body);
    return r;
}

reportSummary summarizeReport(const sentReport& r, bool copyKept) {
    reportSummary s;
    s.At = r.At;
    s.Checks = r.Checks;
    s.CopyKept = copyKept;
    auto doc = parseJSON(r.Body);
    if (!doc || !doc->is_object()) return s;
    const nlohmann::json& body = *doc;
    std::vector<std::string> unavailable;
    // Without this list, a check that could not run would look like one that found nothing, so no
    // figure is given at all.
    if (getStringList(body, "unavailable", unavailable)) return s;

    // The entries of `key` when `check` ran; a left-out key is an empty list.
    auto entries = [&](const char* key, const char* check) -> const nlohmann::json* {
        // Static, because the caller gets a pointer to it that must outlive this call.
        static const nlohmann::json none = nlohmann::json::array();
        if (!has(r.Checks, check) || has(unavailable, check)) return nullptr;
        auto it = body.find(key);
        if (it == body.end()) return &none;
        return it->is_array() ? &*it : nullptr;
    };
    // If "modules" was asked and the body has no such key, the count is 0; if it was not asked or
    // is listed as unavailable, the count is -1.
    auto count = [&](const char* key, const char* check) -> std::int64_t {
        const nlohmann::json* list = entries(key, check);
        return list ? static_cast<std::int64_t>(list->size()) : -1;
    };
    s.ProcessHashes = count("process_hashes", "processes");
    s.Modules = count("modules", "modules");
    s.Drivers = count("drivers", "drivers");
    s.InputDevices = count("input_devices", "devices");

    bool askedAny = false;
    bool unknown = false;
    std::int64_t findings = 0;
    for (auto [key, check] : {std::pair{"handles", "handles"}, std::pair{"overlays", "overlays"}}) {
        if (!has(r.Checks, check)) continue;
        askedAny = true;
        const std::int64_t n = count(key, check);
        if (n < 0)
            unknown = true;
        else
            findings += n;
    }
    if (has(r.Checks, "integrity")) {
        askedAny = true;
        if (const nlohmann::json* list = entries("integrity", "integrity")) {
            for (const auto& e : *list) {
                auto ok = e.is_object() ? e.find("ok") : e.end();
                // An entry without a boolean "ok" makes the total unknown instead of passing as a
                // good one. The object test comes first, so `ok` is read only when it points to a
                // member.
                if (!e.is_object() || ok == e.end() || !ok->is_boolean()) {
                    unknown = true;
                } else if (!ok->get<bool>()) {
                    ++findings;
                }
            }
        } else {
            unknown = true;
        }
    }
    // Two handles, no overlays and one failed integrity entry give 3; the same report with
    // overlays unavailable gives -1, since a partial sum would look complete.
    s.Findings = askedAny && !unknown ? findings : -1;

    if (auto sys = body.find("system"); sys != body.end() && sys->is_object()) {
        auto fact = [&](const char* key, std::optional<bool>& out) {
            // A missing or non-boolean value leaves the fact absent, which keeps "unknown" apart
            // from "false".
            if (auto it = sys->find(key); it != sys->end() && it->is_boolean()) out = it->get<bool>();
        };
        fact("test_signing", s.System.TestSigning);
        fact("hvci", s.System.HVCI);
        fact("secure_boot", s.System.SecureBoot);
        fact("kernel_debugger", s.System.KernelDebugger);
        fact("game_debugger", s.System.GameDebugger);
        fact("tpm2", s.System.TPM2);
        fact("kernel_dma_protection", s.System.KernelDMAProtection);
        fact("vulnerable_driver_blocklist", s.System.VulnerableDriverBlocklist);
    }
    return s;
}

}  // namespace vt
