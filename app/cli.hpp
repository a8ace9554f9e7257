#pragma once
// The command line: the options, their parsing and the usage summary.
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "base/webbase.hpp"

namespace vt {

struct options {
    std::string api = defaultWebBase;  // website origin, exactly as typed
    std::string selftest;              // self-test output path
    std::string licenses;              // licence notices output path
    bool noTray = false;
    bool background = false;
    bool windowBehind = false;  // the window opens without taking the foreground
    bool debugUI = false;
    bool ui = false;        // the window process
    std::string installer;  // a step of the installer (installer.hpp)
};

struct cliOutcome {
    options opts;
    int exitCode = -1;  // -1: go on; 0: help was shown; 2: invalid command line
    std::string out;    // text for the standard output stream
    std::string err;    // text for the standard error stream
};

// Parses the arguments after the program name (UTF-8). An option takes one or two leading
// dashes; a value option takes its value after "=" or as the next argument; a switch is set by
// its bare name (or "=true"/"=false"). "--" ends the options; no other argument is accepted.
// An explicit --api must be an absolute https URL, or an http URL of a loopback host.
[[nodiscard]] cliOutcome parseCommandLine(const std::vector<std::string>& args);

// The usage summary: every option with its help text.
[[nodiscard]] std::string usageText();

}  // namespace vt
