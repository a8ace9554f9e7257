// The overlay check's coverage of the game's window by another, for any two rectangles.
#include "inspect/inspect.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::input in(data, size);
    rect32 g{in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::int32_t>()};
    rect32 o{in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::int32_t>()};
    const std::int64_t p = coverPercent(g, o);
    VT_FUZZ_REQUIRE(p >= 0 && p <= 100);
    // The share rounded half up: (p - 1/2) * area <= 100 * covered < (p + 1/2) * area.
    __extension__ using i128 = __int128;
    auto side = [](std::int32_t lo, std::int32_t hi) { return hi > lo ? i128{hi} - lo : i128{0}; };
    const i128 area = side(g.left, g.right) * side(g.top, g.bottom);
    const i128 covered = side(std::max(g.left, o.left), std::min(g.right, o.right)) *
                         side(std::max(g.top, o.top), std::min(g.bottom, o.bottom));
    if (area == 0) {
        VT_FUZZ_REQUIRE(p == 0);
    } else {
        VT_FUZZ_REQUIRE((2 * p - 1) * area <= 200 * covered && 200 * covered < (2 * p + 1) * area);
    }
    return 0;
}
