#pragma once
// The self-test mode: every host check once, offline; the outcome goes to a small JSON file
// and the exit code. Log lines of the checks go to the standard error stream only (the mode
// sets up no log file).
#include <string>

#include "agent/status.hpp"
#include "api/report.hpp"

namespace vt {

// The checks in the order the self-test runs them.
[[nodiscard]] const std::vector<std::string>& allCheckNames();

// The checks produced their essential results: a process digest, a system section and a
// driver entry.
[[nodiscard]] bool selftestOK(const report& r);

// The output file's bytes for an outcome.
[[nodiscard]] std::string selftestOutput(bool ok);

// Runs the self-test with a fresh winPlatform and writes `path` (UTF-8). Returns the exit
// code: 0 ok, 1 not ok, 2 the file could not be written.
[[nodiscard]] int runSelftest(const std::string& path);
// The same against a given platform (tests).
[[nodiscard]] int runSelftest(const std::string& path, platform& plat);

}  // namespace vt
