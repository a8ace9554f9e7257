// Answers requests of the page's virtual origin from the tree built into this
// program, with the program's own serving code, for the page tests (serve.mjs
// drives it). Protocol: one request URL per line on standard input; for each,
// one answer on standard output: "<status> <reason-length> <header-length>
// <body-length>\n" followed by the reason, the header text and the body bytes.
// Status 0 means "not answered" (a URL outside the origin). Ends at the end of
// input.
//
// A line "tray <state> <kind> <game>" (state and kind by their page names, game 0
// or 1) is answered in the same form with status 200 and, as the body, the tray's
// status line and tooltip for that status as JSON {"line":…,"tooltip":…}, so the
// page tests hold the page's words beside the tray's.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "api/api.hpp"
#include "base/json.hpp"
#include "desktop/page_contract.hpp"
#include "desktop/tray/tray.hpp"
#include "desktop/window/serve.hpp"

namespace {

// The tray's words for "<state> <kind> <game>".
std::string trayWords(const std::string& args) {
    std::istringstream in(args);
    std::string state, kind, game;
    in >> state >> kind >> game;
    if (kind == "-") kind.clear();
    vt::status s;
    for (vt::agentState st : {vt::stateStarting, vt::statePairing, vt::stateActive, vt::stateOffline})
        if (vt::stateName(st) == state) s.State = st;
    for (int k = 0; k <= static_cast<int>(vt::errorKind::other); ++k)
        if (vt::errorKindName(static_cast<vt::errorKind>(k)) == kind) s.Kind = static_cast<vt::errorKind>(k);
    s.GameRunning = game == "1";
    vt::jsonWriter w;
    w.beginObject().member("line", vt::trayStatusText(s)).member("tooltip", vt::trayTooltip(s)).endObject();
    return w.take();
}

}  // namespace

int main() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::string url;
    while (std::getline(std::cin, url)) {
        if (!url.empty() && url.back() == '\r') url.pop_back();
        if (url.rfind("tray ", 0) == 0) {
            const std::string body = trayWords(url.substr(5));
            std::fprintf(stdout, "200 0 0 %zu\n", body.size());
            std::fwrite(body.data(), 1, body.size(), stdout);
            std::fflush(stdout);
            continue;
        }
        auto r = vt::serveUIRequest(url);
        if (!r) {
            std::fputs("0 0 0 0\n", stdout);
        } else {
            std::fprintf(stdout, "%d %zu %zu %zu\n", r->statusCode, r->reason.size(), r->headers.size(),
                         r->body.size());
            std::fwrite(r->reason.data(), 1, r->reason.size(), stdout);
            std::fwrite(r->headers.data(), 1, r->headers.size(), stdout);
            std::fwrite(r->body.data(), 1, r->body.size(), stdout);
        }
        std::fflush(stdout);
    }
    return 0;
}
