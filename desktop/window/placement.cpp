/*
 * Turns a remembered window rectangle into an opening one, and converts that memory to and from
 * JSON. Parsing rejects bad text before any geometry sees it. The choice then picks a monitor by
 * overlap, rescales the size if the DPI differs, limits it and finally shifts the position, in
 * that order, since each step uses the size left by the one before. The functions keep no state,
 * so monitors and DPIs come in as arguments.
 */
#include "desktop/window/placement.hpp"

#include <algorithm>
#include <cstdint>

#include "base/json.hpp"

namespace vt {

namespace {

// Bounds the arithmetic on parsed values: a width is at most 2,000,000, and scaling it from DPI 48
// to 960 gives 40,000,000, which still fits an int.
constexpr std::int64_t coordinateLimit = 1'000'000;
constexpr unsigned minDpi = 48, maxDpi = 960;

// Work areas are never empty on a real monitor; an empty one holds nothing to, and the
// rules then keep the unheld size.
int heldTo(int size, int room) noexcept { return room > 0 ? std::min(size, room) : size; }

std::int64_t overlap(const pixelRect& a, const pixelRect& b) noexcept {
    // Negative when the rectangles are apart and zero when they merely touch; both must be
    // positive, or two negative sides would multiply into a false area.
    const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// `v` scaled from DPI `from` to DPI `to`, truncated.
int rescale(int v, unsigned from, unsigned to) noexcept {
    // Widened before multiplying so the product cannot overflow an int; 1040 from 96 to 144 gives
    // 1560.
    return static_cast<int>(std::int64_t{v} * to / (from ? from : 96));
}

error invalid(const std::string& why) { return error::make("la posición guardada de la ventana no sirve: " + why); }

// A member that is there and not null.
bool present(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

}  // namespace

pixelSize scaleDIP(pixelSize dip, unsigned dpi) noexcept {
    return {rescale(dip.cx, 96, dpi ? dpi : 96), rescale(dip.cy, 96, dpi ? dpi : 96)};
}

pixelRect defaultWindowRect(const monitorArea& m) noexcept {
    const pixelSize s = scaleDIP(windowSizeDIP, m.dpi);
    const int w = heldTo(s.cx, m.work.width()), h = heldTo(s.cy, m.work.height());
    const int left = m.work.left + (m.work.width() - w) / 2, top = m.work.top + (m.work.height() - h) / 2;
    return {left, top, left + w, top + h};
}

pixelSize minTrackSize(unsigned dpi, const pixelRect& work) noexcept {
    const pixelSize s = scaleDIP(minTrackSizeDIP, dpi);
    return {heldTo(s.cx, work.width()), heldTo(s.cy, work.height())};
}

openPlacement choosePlacement(const std::optional<savedPlacement>& saved, std::span<const monitorArea> monitors,
                              const monitorArea& underCursor) {
    const monitorArea* best = nullptr;
    std::int64_t bestArea = 0;
    if (saved) {
        for (const auto& m : monitors) {
            const std::int64_t a = overlap(saved->normal, m.work);
            // Strictly greater, so a tie keeps the monitor listed first and one without overlap is
            // never chosen.
            if (a > bestArea) best = &m, bestArea = a;
        }
    }
    // Past this line `saved` holds a value, because `best` is set only when it does.
    if (!best) return {defaultWindowRect(underCursor), false, false};
    const pixelRect& work = best->work;
    int w = saved->normal.width(), h = saved->normal.height();
    if (saved->dpi != best->dpi) w = rescale(w, saved->dpi, best->dpi), h = rescale(h, saved->dpi, best->dpi);
    const pixelSize min = minTrackSize(best->dpi, work);
    // `std::clamp` needs its lower bound not above its upper. That holds here: `best` overlaps the
    // saved rectangle, so its work area is not empty, and `min` is already held to it.
    w = std::clamp(w, min.cx, work.width());
    h = std::clamp(h, min.cy, work.height());
    // With a work area from 0 to 1920 and a width of 1040, a saved left of 1500 becomes 880.
    const int left = std::clamp(saved->normal.left, work.left, work.right - w);
    const int top = std::clamp(saved->normal.top, work.top, work.bottom - h);
    return {{left, top, left + w, top + h}, saved->maximized, true};
}

std::string placementText(const savedPlacement& p) {
    jsonWriter w;
    w.beginObject()
        .memberInt("left", p.normal.left)
        .memberInt("top", p.normal.top)
        .memberInt("right", p.normal.right)
        .memberInt("bottom", p.normal.bottom)
        .member("maximized", p.maximized)
        .memberUint("dpi", p.dpi)
        .endObject();
    return w.take();
}

result<savedPlacement> parsePlacement(std::string_view text) {
    auto v = parseJSON(text);
    if (!v) return fail(invalid(v.error().message()));
    if (!v->is_object()) return fail(invalid("no es un objeto JSON"));
    std::int64_t edges[4] = {}, dpi = 0;
    const char* names[4] = {"left", "top", "right", "bottom"};
    for (int i = 0; i < 4; ++i) {
        if (!present(*v, names[i])) return fail(invalid(std::string("falta \"") + names[i] + "\""));
        if (error e = getInt64(*v, names[i], edges[i])) return fail(invalid(e.message()));
        if (edges[i] < -coordinateLimit || edges[i] > coordinateLimit)
            return fail(invalid(std::string("\"") + names[i] + "\" fuera de rango"));
    }
    savedPlacement p;
    if (!present(*v, "maximized") || !present(*v, "dpi")) return fail(invalid("faltan \"maximized\" o \"dpi\""));
    if (error e = getBool(*v, "maximized", p.maximized)) return fail(invalid(e.message()));
    if (error e = getInt64(*v, "dpi", dpi)) return fail(invalid(e.message()));
    // Checked while still signed, before the cast below could turn a negative DPI into a large
    // unsigned one.
    if (dpi < minDpi || dpi > maxDpi) return fail(invalid("\"dpi\" fuera de rango"));
    p.normal = {static_cast<int>(edges[0]), static_cast<int>(edges[1]), static_cast<int>(edges[2]),
                static_cast<int>(edges[3])};
    if (p.normal.width() <= 0 || p.normal.height() <= 0) return fail(invalid("el rectángulo está vacío"));
    p.dpi = static_cast<unsigned>(dpi);
    return p;
}

}  // namespace vt
