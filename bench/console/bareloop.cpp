// bareloop: the least a heartbeat costs in console mode: a fresh process list (as the client
// takes before each heartbeat to tell whether the game runs) and the exchange
// (bare_exchange.hpp), in a plain loop on the main thread, and nothing else. The console
// benchmark runs it beside the client.
//   bareloop BASE_URL      (e.g. http://127.0.0.1:8787)
#include "bare_exchange.hpp"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: bareloop BASE_URL\n");
        return 2;
    }
    std::vector<std::uint8_t> buf;
    return bare::run(argv[1], [&] { (void)bare::gameRuns(buf); }, {});
}
