#pragma once
// The device token, kept in "device.bin" in the state folder, encrypted with the Data
// Protection API for the current Windows user.
#include <memory>
#include <string>

#include "agent/status.hpp"
#include "base/error.hpp"
#include "base/settings.hpp"

namespace vt {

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

}  // namespace vt
