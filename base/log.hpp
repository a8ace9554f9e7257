#pragma once
// The process-wide logger. Each call writes one whole line: the process's prefix, the local
// date and time ("2026/12/19 14:03:07 ") and the message, ended by exactly one line feed (the
// CR and LF bytes a message may end in are dropped). Lines go to the log file (once `setLogFile` was called) and then
// to the standard error stream. Writes are serialised and best effort. Any thread may log.
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace vt {

void logLine(std::string_view message);
void logf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// The line prefix: empty in the main process, "[ventana] " in the window process.
void setLogPrefix(std::string prefix);

// A destination for whole lines (already formatted, with their line end). The file sink is
// installed by setupLog; tests install their own to capture lines.
using logSink = std::function<void(std::string_view line)>;
void setLogFileSink(logSink sink);
// Replaces the standard error sink (tests); an empty sink restores it.
void setLogStderrSink(logSink sink);

// The line as it is written, for a given local time: the message's own final CR and LF bytes
// give way to one LF.
[[nodiscard]] std::string formatLogLine(std::string_view prefix, const std::tm& local, std::string_view message);

}  // namespace vt
