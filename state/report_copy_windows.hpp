#pragma once
// The copy of the last accepted report, kept in the state folder.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/sent_report.hpp"
#include "base/error.hpp"

namespace vt {

// The last accepted report in a folder: "last_report.json", the body exactly as sent, and
// "last_report_facts.json", when it was sent, the checks asked and the body's digest
// (reportFactsJSON). The facts are the copy's publication: a save writes the new body to
// "last_report.json.next", then replaces the facts, then renames the new body over the old one;
// `load` finds the body the facts name in either file and finishes a rename that a killed save
// left undone. So a copy is always whole: the old one or the new one, never the new body with
// the old facts. Beside them, "last_report_readable.txt" is the body laid out for a person,
// derived from the exact copy whenever it is shown (never read back as the copy).
class fileReportStore : public reportStore {
public:
    // The steps of a save after which `stop` is asked whether to go on; false ends the save
    // there as a kill would. Tests use it; the product passes none.
    enum class saveStep { nextWritten, factsPublished };
    using stopPoint = std::function<bool(saveStep)>;
    explicit fileReportStore(std::string dir, stopPoint stop = nullptr);
    // Only the agent's task calls load and save.
    [[nodiscard]] result<std::optional<sentReport>> load() override;
    [[nodiscard]] error save(const sentReport& r) override;
    // The body of the copy the facts publish, read without changing anything on disk; none
    // when there is no copy. Any task.
    [[nodiscard]] result<std::optional<std::string>> exactBody() const;
    // Writes the readable file from the copy (a UTF-8 text with a byte-order mark, CRLF lines)
    // and returns its path; the exact copy's path when the body is no JSON or the readable
    // file cannot be written; an error when there is no copy. Any task; calls are serialised.
    [[nodiscard]] result<std::string> writeReadable() const;
    // The copy of the body, byte for byte.
    [[nodiscard]] std::string bodyPath() const { return dir_ + "\\last_report.json"; }
    [[nodiscard]] std::string factsPath() const { return dir_ + "\\last_report_facts.json"; }
    [[nodiscard]] std::string nextPath() const { return dir_ + "\\last_report.json.next"; }
    // The body laid out for a person; what "Ver el informe completo" opens.
    [[nodiscard]] std::string readablePath() const { return dir_ + "\\last_report_readable.txt"; }

private:
    struct found {
        std::string facts;
        std::string body;
        bool inNext = false;  // the body is in the ".next" file (a save did not finish)
    };
    [[nodiscard]] result<std::optional<found>> find() const;

    std::string dir_;
    stopPoint stop_;
    mutable std::mutex readableMu_;  // serialises writeReadable
};

// The store in the state folder; fails only when the state folder does.
[[nodiscard]] result<std::unique_ptr<fileReportStore>> newReportStore();

}  // namespace vt
