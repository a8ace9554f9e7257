#include "base/log.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/text.hpp"

namespace vt {

namespace {

struct logger {
    std::mutex mu;
    std::string prefix;
    logSink file;
    logSink err;
};

logger& theLogger() {
    static logger l;
    return l;
}

void writeStderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The message without the line ends (CR and LF bytes) it may end in.
std::string_view withoutLineEnds(std::string_view message) {
    size_t end = message.size();
    while (end > 0 && (message[end - 1] == '\n' || message[end - 1] == '\r')) --end;
    return message.substr(0, end);
}

}  // namespace

std::string formatLogLine(std::string_view prefix, const std::tm& t, std::string_view message) {
    std::string line(prefix);
    line += strf("%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                 t.tm_sec);
    line += withoutLineEnds(message);
    line += '\n';
    return line;
}

void logLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    auto& l = theLogger();
    std::lock_guard lk(l.mu);
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);  // the native builds of the portable code (fuzzing)
#endif
    // A message is one printable line: line breaks, terminal escapes and every other control
    // inside it (say, in a text that came from the server) become blanks, so nothing can pass
    // for a line of its own or act on a reader's terminal. The line ends it may carry go: the
    // line gets exactly one.
    std::string line = formatLogLine(l.prefix, local, printableText(withoutLineEnds(message)));
    if (l.file) l.file(line);
    if (l.err)
        l.err(line);
    else
        writeStderr(line);
}

void logf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vstrf(fmt, ap);
    va_end(ap);
    logLine(msg);
}

void setLogPrefix(std::string prefix) {
    auto& l = theLogger();
    std::lock_guard lk(l.mu);
    l.prefix = std::move(prefix);
}

void setLogFileSink(logSink sink) {
    auto& l = theLogger();
    std::lock_guard lk(l.mu);
    l.file = std::move(sink);
}

void setLogStderrSink(logSink sink) {
    auto& l = theLogger();
    std::lock_guard lk(l.mu);
    l.err = std::move(sink);
}

}  // namespace vt
