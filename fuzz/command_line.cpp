// The command line: arguments separated by NUL bytes in the input.
#include "app/cli.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::input in(data, size);
    std::vector<std::string> args;
    while (!in.empty() && args.size() < 16) args.push_back(in.text(256, '\0'));
    auto r = parseCommandLine(args);
    VT_FUZZ_REQUIRE(r.exitCode == -1 || r.exitCode == 0 || r.exitCode == 2);
    if (r.exitCode == 2) VT_FUZZ_REQUIRE(!r.err.empty());
    // An --api that was taken is one the check accepts.
    if (r.exitCode == -1 && r.opts.api != defaultWebBase) VT_FUZZ_REQUIRE(checkWebBase(r.opts.api).empty());
    return 0;
}
