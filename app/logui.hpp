#pragma once
// The console mode's `ui`: status changes go to the log, the pairing code to standard output.
#include <string>

#include "agent/agent.hpp"

namespace vt {

class logUI : public ui {
public:
    // Logs "estado: <display text>".
    void setStatus(const status& s) override;
    // Writes "Código de vinculación: CODE\nConfirmalo en LINK\n" to standard output at once
    // (line ends are a bare "\n"; a reader of a pipe sees the lines without delay).
    void showPairCode(const std::string& code, const std::string& link) override;
};

}  // namespace vt
