#pragma once
// The console mode's `ui`: status changes go to the log, the pairing code to standard output.
#include <string>

#include "agent/status.hpp"

namespace vt {

class logUI : public ui {
public:
    // Logs "estado: <display text>".
    void setStatus(const status& s) override;
    // Writes "Código de vinculación: CODE\nConfirmalo en LINK\n" (pairCodeLines: only printable
    // characters of the code and the link) to standard output at once: UTF-16 to a console,
    // UTF-8 to a pipe or file, line ends a bare "\n", so a reader of a pipe sees them at once.
    void showPairCode(const std::string& code, const std::string& link) override;
};

}  // namespace vt
