#pragma once
// The device token, kept in "device.bin" in the state folder, encrypted with the Data
// Protection API for the current Windows user.
#include <cstddef>
#include <expected>
#include <memory>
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
    [[nodiscard]] result<std::string> load() override;
    // Writes "<path>.tmp" and renames it over the token file.
    [[nodiscard]] error save(const std::string& token) override;
    // Deletes the token file; a missing file is no error.
    [[nodiscard]] error clear() override;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string entropy_;
};

// The store for "device.bin" in the state folder; fails only when the state folder does.
// Nothing is read or created yet.
[[nodiscard]] result<std::unique_ptr<dpapiStore>> newDPAPIStore();

// The last accepted report in a folder: "last_report.json", the body exactly as sent, and
// "last_report_facts.json", when it was sent and the checks asked (reportFactsJSON). The body
// is replaced first, the facts second; a body and facts of different saves do not load.
class fileReportStore : public reportStore {
public:
    explicit fileReportStore(std::string dir);
    [[nodiscard]] result<std::optional<sentReport>> load() override;
    [[nodiscard]] error save(const sentReport& r) override;
    // The copy of the body, for the player to read.
    [[nodiscard]] std::string bodyPath() const { return dir_ + "\\last_report.json"; }
    [[nodiscard]] std::string factsPath() const { return dir_ + "\\last_report_facts.json"; }

private:
    std::string dir_;
};

// The store in the state folder; fails only when the state folder does.
[[nodiscard]] result<std::unique_ptr<fileReportStore>> newReportStore();

// Opens the text file at `path` in Notepad. Notepad is on every Windows and shows the bytes as
// they are; a .json file has no program of its own on a fresh system. Silent on failure.
void openInNotepad(const std::string& path);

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
