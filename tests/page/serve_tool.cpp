// Answers requests of the page's virtual origin from the tree built into this
// program, with the program's own serving code, for the page tests (serve.mjs
// drives it). Protocol: one request URL per line on standard input; for each,
// one answer on standard output: "<status> <reason-length> <header-length>
// <body-length>\n" followed by the reason, the header text and the body bytes.
// Status 0 means "not answered" (a URL outside the origin). Ends at the end of
// input.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "desktop/window/serve.hpp"

int main() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::string url;
    while (std::getline(std::cin, url)) {
        if (!url.empty() && url.back() == '\r') url.pop_back();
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
