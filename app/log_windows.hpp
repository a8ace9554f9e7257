#pragma once
// The log file "vtclient.log" in the state folder, shared by the main and the window process.
#include <cstdint>
#include <string>

namespace vt {

// Largest log file kept at start-up; a bigger one becomes "<name>.old".
inline constexpr std::uint64_t maxLogBytes = 1048576;

// Points the process-wide logger at the log file in the state folder: rotates it (see
// rotateLog), opens it for appending and installs the file sink. Without a state folder or
// when the file cannot be opened, logging stays on the standard error stream. Call it once,
// early, from the main thread.
void setupLog();

// The same for an explicit log path (UTF-8); false when the file could not be opened.
bool setupLogFile(const std::string& path);

// Renames `path` to `path` + ".old" (replacing an earlier one) when it is larger than
// maxLogBytes. Errors are ignored; true when it was renamed.
bool rotateLog(const std::string& path);

}  // namespace vt
