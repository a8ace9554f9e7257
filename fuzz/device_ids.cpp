// The texts the host checks read from the system: hardware ids, driver paths, file names,
// and the slow-check duration they write.
#include <chrono>

#include "inspect/inspect.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::input in(data, size);
    const auto ns = in.take<std::int64_t>();
    const std::string d = formatDuration(std::chrono::nanoseconds(ns));
    VT_FUZZ_REQUIRE(!d.empty() && d.back() == 's');
    const std::string_view s = in.rest();
    if (auto vp = parseVidPid(s)) {
        for (const auto& part : {vp->first, vp->second}) {
            VT_FUZZ_REQUIRE(part.size() == 4);
            for (char c : part) VT_FUZZ_REQUIRE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
    }
    (void)resolveDriverPath(s, "C:\\Windows");
    const std::string b = baseName(s);
    VT_FUZZ_REQUIRE(b.find_first_of("\\/") == std::string::npos && s.ends_with(b));
    (void)inGameLayout(s);
    return 0;
}
