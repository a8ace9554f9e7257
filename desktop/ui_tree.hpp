#pragma once
// The read-only tree of web files under "ui/" that is built into the program.
// The bytes are laid in at build time (a generated source, see
// embed_tree.cmake) and live for the life of the process; every view handed out
// stays valid forever. Any thread may read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

struct embeddedFile {
    std::string_view path;                // "ui/img/vt.png"; folders without a final "/" ("ui/img")
    std::span<const std::uint8_t> bytes;  // empty for folders
    bool folder = false;

    [[nodiscard]] std::string_view text() const noexcept {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

class embeddedTree {
public:
    // `entries` sorted by path (byte order), folders included.
    constexpr explicit embeddedTree(std::span<const embeddedFile> entries) noexcept : entries_(entries) {}

    // The entry at `path` (forward slashes, one final "/" allowed for folders),
    // or null.
    [[nodiscard]] const embeddedFile* find(std::string_view path) const noexcept;
    // Only a file, never a folder; null otherwise.
    [[nodiscard]] const embeddedFile* file(std::string_view path) const noexcept;
    [[nodiscard]] std::span<const embeddedFile> entries() const noexcept { return entries_; }
    [[nodiscard]] std::size_t fileCount() const noexcept;
    [[nodiscard]] std::size_t folderCount() const noexcept;

private:
    std::span<const embeddedFile> entries_;
};

// The page's files: "ui/index.html", "ui/app.css", "ui/app.js", "ui/fonts/…",
// "ui/icons/…", "ui/img/…", and the folders "ui", "ui/fonts", "ui/icons",
// "ui/img".
extern const embeddedTree uiEmbedded;

}  // namespace vt
