#pragma once
// The device token, kept in "device.bin" in the state folder, encrypted with the Data
// Protection API for the current Windows user.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.hpp"
#include "base/error.hpp"
#include "base/settings.hpp"

namespace vt {

// The whole file at `path` (UTF-8); none when it does not exist; a system error code when it
// cannot be read or is longer than `limit` bytes.
[[nodiscard]] std::expected<std::optional<std::string>, unsigned long> readWholeFile(const std::string& path,
                                                                                     std::size_t limit);
// Writes `bytes` to "<path>.tmp", flushes it and renames it over `path`: a reader sees the old
// file or the new one, never a part. The step that failed and its system error code (0: none).
enum class replaceStep { write, rename };
struct replaceResult {
    replaceStep step = replaceStep::write;
    unsigned long code = 0;
};
[[nodiscard]] replaceResult replaceFile(const std::string& path, std::string_view bytes);

static_assert(sizeof(dpapiEntropy) - 1 == 28, "the entropy is 28 ASCII bytes");

// Only the agent's task uses a store; it has no lock and no state besides its path.
class dpapiStore : public tokenStore {
public:
    explicit dpapiStore(std::string path, std::string entropy = dpapiEntropy);

    // The token, trimmed of white space; empty with no error when the file does not exist.
    // A file that is there but holds no token this user can decrypt (empty, cut, not ours,
    // another user's) is moved aside to "<path>.bad" for support, replacing an older one, and
    // logged once; the error is returned, so the agent pairs again. A failure of the system
    // rather than of the file (no memory, the security service not answering) leaves it.
    [[nodiscard]] result<std::string> load() override;
    // Writes "<path>.tmp" and renames it over the token file.
    [[nodiscard]] error save(const std::string& token) override;
    // Deletes the token file; a missing file is no error.
    [[nodiscard]] error clear() override;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string badPath() const { return path_ + ".bad"; }

private:
    std::string path_;
    std::string entropy_;
    bool badSaid_ = false;  // an unreadable file that could not be moved aside was logged
};

// The store for "device.bin" in the state folder; fails only when the state folder does.
// Nothing is read or created yet.
[[nodiscard]] result<std::unique_ptr<dpapiStore>> newDPAPIStore();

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

// Opens the text file at `path` in Notepad. Notepad is on every Windows and shows the bytes as
// they are; a .json file has no program of its own on a fresh system. Silent on failure.
void openInNotepad(const std::string& path);

// Removes the "*.tmp" files that a save killed half-way left in the folder `dir` (every
// replacement in the state folder writes "<name>.tmp" first); for the start of the first
// instance, before anything of this run writes. Returns how many were removed.
int removeStaleTemporaries(const std::string& dir);

}  // namespace vt

// Start with Windows: the value "VeltranoAC" under the current user's
// Software\Microsoft\Windows\CurrentVersion\Run key, REG_SZ "\"<full exe path>\" --background".
// Both touch only the registry; any task.
namespace vt {

// True when the value exists and is of a string type; its data is not compared with this
// executable's path.
[[nodiscard]] bool autostartEnabled();
// Writes (replacing a value of any type) or deletes the value; a missing value is no error
// when deleting.
[[nodiscard]] error setAutostart(bool on);
// The value's data for the executable at `exePath`.
[[nodiscard]] std::wstring autostartCommand(const std::wstring& exePath);

}  // namespace vt
