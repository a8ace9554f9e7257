/*
 * Converts an accepted report to and from the form in which it is kept, a body plus a small JSON
 * record of facts, and derives from the body an indented text and a summary of counts. The facts
 * hold the body's SHA-256, and reading the pair back fails when the two do not match. The summary
 * keeps "not known" apart from "none found": a count stays -1, or a system fact absent, unless the
 * body really tells it. The functions work on text passed to them and do no disk access.
 */
#include "agent/sent_report.hpp"

#include <algorithm>
#include <chrono>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

bool has(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string reportBodyDigest(std::string_view body) { return hexLower(std::span<const std::uint8_t>(sha256(body))); }

// The send time is cut to whole milliseconds, so a copy read back can be up to a millisecond
// earlier than the original.
std::string reportFactsJSON(const sentReport& r) {
    using namespace std::chrono;
    jsonWriter w;
    w.beginObject()
        .memberInt("sent", floor<milliseconds>(r.At.time_since_epoch()).count())
        .memberStrings("checks", r.Checks)
        .memberInt("others", r.OtherChecks)
        .member("sha256", reportBodyDigest(r.Body))
        .endObject();
    return w.take();
}

namespace {

result<nlohmann::json> parseFacts(std::string_view facts) {
    auto doc = parseJSON(facts);
    if (!doc) return fail(error::wrap("datos del informe guardado", doc.error()));
    // Valid JSON such as an array or a number is refused here, so that the callers can look up
    // members by key.
    if (!doc->is_object()) return fail("datos del informe guardado: no es un objeto");
    return std::move(*doc);
}

}  // namespace

// Reads the digest alone: the other facts are not checked, nor is the digest compared with a body.
result<std::string> reportFactsDigest(std::string_view facts) {
    auto doc = parseFacts(facts);
    if (!doc) return fail(doc.error());
    std::string digest;
    if (error e = getString(*doc, "sha256", digest)) return fail(error::wrap("datos del informe guardado", e));
    return digest;
}

result<sentReport> readReportFacts(std::string_view facts, std::string body) {
    auto doc = parseFacts(facts);
    if (!doc) return fail(doc.error());
    std::int64_t sent = 0;
    std::string digest;
    std::vector<std::string> asked;
    sentReport r;
    // All four reads run before the loop starts; the loop then reports the first error in the
    // order listed.
    for (error e : {getInt64(*doc, "sent", sent), getStringList(*doc, "checks", asked),
                    getInt64(*doc, "others", r.OtherChecks), getString(*doc, "sha256", digest)})
        if (e) return fail(error::wrap("datos del informe guardado", e));
    // A zero time would read as "no report yet" in the summary, so it is refused like a missing
    // one.
    if (sent <= 0) return fail("datos del informe guardado: sin fecha de envío");
    if (r.OtherChecks < 0) return fail("datos del informe guardado: cuenta de revisiones negativa");
    if (digest != reportBodyDigest(body)) return fail("el informe guardado no coincide con sus datos");
    // Repeated known names are kept once, while unknown ones are added to the count each time.
    // With "modules" known and "x" not, checks of modules, modules, x and others 2 give one name
    // and a count of 3.
    for (auto& name : asked) {
        if (!knownCheck(name))
            ++r.OtherChecks;
        else if (!has(r.Checks, name))
            r.Checks.push_back(std::move(name));
    }
    r.At = timePoint{} + std::chrono::milliseconds(sent);
    r.Body = std::move(body);
    return r;
}

std::optional<std::string> readableReport(std::string_view body) {
    // Parsed just to validate: the scan below relies on closed strings and balanced brackets,
    // without which depth could go negative and become a huge indent.
    if (auto doc = parseJSON(body); !doc) return std::nullopt;
    // Laid out from the body's own tokens, so that member order and every string's spelling
    // (its escapes included) stay as sent. CRLF: Notepad before Windows 10 1809 shows a file
    // with bare LF as one line.
    std::string out;
    out.reserve(body.size() * 2);
    // For {"a":[1]} depth rises to 1 and 2 and falls back to 0, giving five lines with indents of
    // 0, 2, 4, 2 and 0 blanks.
    int depth = 0;
    auto newline = [&] {
        out += "\r\n";
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') {
            const std::size_t start = i;
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string; brackets and commas inside strings are copied without layout.
            for (++i; i < body.size() && body[i] != '"'; ++i)
                if (body[i] == '\\') ++i;
            out.append(body.substr(start, i - start + 1));
        } else if (c == '{' || c == '[') {
            out += c;
            const char close = c == '{' ? '}' : ']';
            // An empty object or array, even with blanks inside, is written as a closed pair on
            // one line. Jumping i to the closing bracket keeps the branch below from lowering a
            // depth that was not raised.
            std::size_t next = body.find_first_not_of(" \t\r\n", i + 1);
            if (next != std::string_view::npos && body[next] == close) {
                out += close;
                i = next;
            } else {
                ++depth;
                newline();
            }
        } else if (c == '}' || c == ']') {
            // Lowered before the line break, so that the bracket lines up with the line that
            // opened it.
            --depth;
            newline();
            out += c;
        } else if (c == ',') {
            out += c;
            newline();
        } else if (c == ':') {
            out += ": ";
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            // What is left are the characters of numbers, true, false and null, copied as sent.
            out += c;
        }
    }
    out += "\r\n";
    return out;
}

reportSummary summarizeReport(const sentReport& r, bool copyKept) {
    reportSummary s;
    s.At = r.At;
    s.Checks = r.Checks;
    s.OtherChecks = r.OtherChecks;
    s.CopyKept = copyKept;
    auto doc = parseJSON(r.Body);
    // This return and the next leave the counts at their default of -1.
    if (!doc || !doc->is_object()) return s;
    const nlohmann::json& body = *doc;
    std::vector<std::string> unavailable;
    // Without a readable list of unavailable checks, an absent key could not be told from a check
    // that did not run, so no counts are given.
    if (getStringList(body, "unavailable", unavailable)) return s;

    // The entries of `key` when `check` ran; a left-out key is an empty list.
    auto entries = [&](const char* key, const char* check) -> const nlohmann::json* {
        // Static because its address is returned: null means not known, an empty array means the
        // check ran and found nothing.
        static const nlohmann::json none = nlohmann::json::array();
        if (!has(r.Checks, check) || has(unavailable, check)) return nullptr;
        auto it = body.find(key);
        if (it == body.end()) return &none;
        return it->is_array() ? &*it : nullptr;
    };
    // If "drivers" was asked and its key is left out, the count is 0; if it is listed as
    // unavailable or its value is no array, -1.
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
                // For an entry that is no object, ok is a placeholder; is_object() is tested first
                // below, so it is not dereferenced.
                auto ok = e.is_object() ? e.find("ok") : e.end();
                if (!e.is_object() || ok == e.end() || !ok->is_boolean()) {
                    // One malformed entry makes the whole total unknown, since it might have been
                    // a finding.
                    unknown = true;
                } else if (!ok->get<bool>()) {
                    ++findings;
                }
            }
        } else {
            unknown = true;
        }
    }
    // Two handles, no overlays and one failed comparison give 3; if the overlays check could not
    // run, the result is -1 and not a partial sum.
    s.Findings = askedAny && !unknown ? findings : -1;

    if (auto sys = body.find("system"); sys != body.end() && sys->is_object()) {
        auto fact = [&](const char* key, std::optional<bool>& out) {
            // A value that is not a boolean leaves the fact absent, so it is not mistaken for
            // false.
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
