#pragma once
// The copy the client keeps of the last report the service accepted, and the summary of it
// that the window shows. Portable; the disk is reached through `reportStore`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/report.hpp"
#include "base/ctx.hpp"
#include "base/error.hpp"

namespace vt {

// One accepted report: the request body byte for byte as it went out, when it went out, the
// names of the checks the service had asked for that this version knows (knownCheck), and
// how many other names it had asked for (their names are not kept: a service can ask for
// thousands). Nothing else (never the token).
struct sentReport {
    timePoint At{};
    std::vector<std::string> Checks;
    std::string Body;
    std::int64_t OtherChecks = 0;
};

// Where the last accepted report is kept. Only the agent's task uses a store.
class reportStore {
public:
    virtual ~reportStore() = default;
    // The last copy; none with no error when no copy was kept yet. A copy that cannot be read
    // back whole and unchanged is an error.
    [[nodiscard]] virtual result<std::optional<sentReport>> load() = 0;
    // Replaces the copy; the old one stays whole until the new one is complete.
    [[nodiscard]] virtual error save(const sentReport& r) = 0;
};

// The facts kept beside the body:
// {"sent":<ms since 1970>,"checks":[...],"others":<count>,"sha256":"<digest of the body>"}.
// The digest lets a reader tell a body and facts written by the same save.
[[nodiscard]] std::string reportFactsJSON(const sentReport& r);
// The digest of a body as the facts hold it (64 lowercase hex digits).
[[nodiscard]] std::string reportBodyDigest(std::string_view body);
// The digest that the facts `facts` name; an error when they are malformed.
[[nodiscard]] result<std::string> reportFactsDigest(std::string_view facts);
// The copy from its facts and its body; an error when the facts are malformed or do not
// belong to this body. Names in "checks" that this version does not know (facts written
// before they were counted apart) count as others.
[[nodiscard]] result<sentReport> readReportFacts(std::string_view facts, std::string body);

// The body of a report laid out for a person: two blanks of indent per level, one member or
// element a line, strings exactly as in the body. None when the body is no JSON.
[[nodiscard]] std::optional<std::string> readableReport(std::string_view body);

// What the window says about a report. A count is -1 when the report does not tell it: the
// check was not asked, could not run (it is listed as unavailable), or the body does not say.
struct reportSummary {
    timePoint At{};                   // the zero instant: no report yet
    std::vector<std::string> Checks;  // the known checks asked
    std::int64_t OtherChecks = 0;     // how many other names were asked
    bool CopyKept = false;            // the copy on disk is this report
    std::int64_t ProcessHashes = -1;
    std::int64_t Modules = -1;
    std::int64_t Drivers = -1;
    std::int64_t InputDevices = -1;
    // Findings: processes holding handles to the game, windows over the game, and integrity
    // comparisons that failed or differ. Known only when every one of those checks that was
    // asked ran, and at least one was asked.
    std::int64_t Findings = -1;
    systemInfo System;  // each fact absent when unknown (also without the "system" check)
};

// The summary of `r` read from its body; a body that is no JSON object tells nothing.
[[nodiscard]] reportSummary summarizeReport(const sentReport& r, bool copyKept);

}  // namespace vt
