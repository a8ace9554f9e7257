#pragma once
// The device token, kept in "device.bin" in the state folder, encrypted with the Data
// Protection API for the current Windows user.
#include <memory>
#include <string>

#include "agent/agent.hpp"
#include "base/error.hpp"
#include "base/settings.hpp"

namespace vt {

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
