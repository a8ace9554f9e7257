// The restart note the client leaves in the state folder for the installer, read back.
#include "app/installer.hpp"
#include "state/restart_note.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto n = decodeRestartNote(text);
    if (!n) return 0;
    // A note read survives its own encoding.
    auto back = decodeRestartNote(encodeRestartNote(*n));
    VT_FUZZ_REQUIRE(back && back->webBase == n->webBase && back->console == n->console && back->at == n->at &&
                    back->window == n->window);
    (void)restartNoteFresh(*n, 1766152987);
    // The command line made from it keeps the address in one quoted argument.
    for (int level : {2, 5}) {
        VT_FUZZ_REQUIRE(startArgs(*n, level, false).value_or("").find("--api") == std::string::npos);
        auto args = startArgs(*n, level, true);
        if (!args) continue;
        const auto q = args->find('"');
        if (q != std::string::npos) {
            VT_FUZZ_REQUIRE(args->find('"', q + 1) == args->size() - 1);
            VT_FUZZ_REQUIRE(args->substr(q + 1, args->size() - q - 2) == n->webBase);
        }
    }
    return 0;
}
