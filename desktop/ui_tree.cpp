/*
 * Looks paths up by binary search over the sorted entries; the file lookup filters that result,
 * and folders are counted as whatever is not a file.
 */
#include "desktop/ui_tree.hpp"

#include <algorithm>

namespace vt {

const embeddedFile* embeddedTree::find(std::string_view path) const noexcept {
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const embeddedFile& f, std::string_view p) { return f.path < p; });
    // The search stops at the first entry not less than `path`, which may be a different one, so
    // equality is still checked.
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

const embeddedFile* embeddedTree::file(std::string_view path) const noexcept {
    const auto* f = find(path);
    return f && !f->folder ? f : nullptr;
}

std::size_t embeddedTree::fileCount() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const embeddedFile& f) { return !f.folder; }));
}

std::size_t embeddedTree::folderCount() const noexcept { return entries_.size() - fileCount(); }

}  // namespace vt
