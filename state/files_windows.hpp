#pragma once
// Whole files in the state folder: read in one go, replaced atomically through "<name>.tmp".
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/handle_windows.hpp"

namespace vt {

// CreateFileW of `p` with FILE_ATTRIBUTE_NORMAL and no security attributes.
[[nodiscard]] uniqueHandle openFile(const std::wstring& p, DWORD access, DWORD share, DWORD disposition);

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

// Removes the "*.tmp" files that a save killed half-way left in the folder `dir` (every
// replacement in the state folder writes "<name>.tmp" first); for the start of the first
// instance, before anything of this run writes. Returns how many were removed.
int removeStaleTemporaries(const std::string& dir);

}  // namespace vt
