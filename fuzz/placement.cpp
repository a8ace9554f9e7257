// The window's saved placement read back, and where the window opens for it on any monitors.
#include <vector>

#include "desktop/window/placement.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto saved = parsePlacement(text);
    if (saved) {
        auto back = parsePlacement(placementText(*saved));
        VT_FUZZ_REQUIRE(back && *back == *saved);
    }
    // Monitors and a saved placement from the input, within what the system and the saved
    // file can give: coordinates of the virtual screen (well inside +-2^20) and DPIs up to
    // 960; a saved placement within parsePlacement's bounds.
    fuzzing::input in(data, size);
    auto coordinate = [&](std::int32_t bound) { return static_cast<int>(in.take<std::int32_t>() % bound); };
    auto rect = [&](std::int32_t bound) {
        return pixelRect{coordinate(bound), coordinate(bound), coordinate(bound), coordinate(bound)};
    };
    std::vector<monitorArea> monitors;
    for (int n = 1 + in.take<std::uint8_t>() % 3; n > 0; n--)
        monitors.push_back({rect(1 << 20), static_cast<unsigned>(in.take<std::uint16_t>() % 961)});
    std::optional<savedPlacement> s;
    if (saved) {
        s = *saved;
    } else if (in.take<std::uint8_t>() & 1) {
        s = savedPlacement{rect(1000001), (in.take<std::uint8_t>() & 1) != 0,
                           48 + static_cast<unsigned>(in.take<std::uint16_t>() % 913)};
        if (s->normal.width() <= 0 || s->normal.height() <= 0) s.reset();
    }
    (void)choosePlacement(s, monitors, monitors.front());
    for (const auto& m : monitors) {
        (void)defaultWindowRect(m);
        (void)minTrackSize(m.dpi, m.work);
    }
    return 0;
}
