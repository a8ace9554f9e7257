/*
 * Decodes a raw handle table into records: the count in the header is checked against the bytes
 * present, then fixed-size entries are read at their offsets.
 */
#include "inspect/handles.hpp"
#include "inspect/inspect.hpp"

#include <cstring>

namespace vt {

result<std::vector<systemHandle>> parseHandleTable(std::span<const std::uint8_t> raw) {
    if (raw.size() < systemHandleHeaderSize) return fail("lista de handles incompleta");
    std::uint64_t count = readLE<std::uint64_t>(raw.data());
    // Dividing the room avoids multiplying an unchecked count, which could overflow. A 96-byte
    // buffer has room for (96 - 16) / 40 = 2 entries, so a count of 3 fails before anything is
    // reserved or read.
    std::uint64_t room = (raw.size() - systemHandleHeaderSize) / systemHandleEntrySize;
    if (count > room) return fail("lista de handles incompleta");
    std::vector<systemHandle> out;
    out.reserve(static_cast<std::size_t>(count));
    const std::uint8_t* p = raw.data() + systemHandleHeaderSize;
    for (std::uint64_t i = 0; i < count; i++, p += systemHandleEntrySize) {
        systemHandle h;
        h.object = readLE<std::uint64_t>(p);
        h.pid = readLE<std::uint64_t>(p + 8);
        h.value = readLE<std::uint64_t>(p + 16);
        h.access = readLE<std::uint32_t>(p + 24);
        // p + 28: CreatorBackTraceIndex
        h.typeIndex = readLE<std::uint16_t>(p + 30);
        h.attributes = readLE<std::uint32_t>(p + 32);
        out.push_back(h);
    }
    return out;
}

}  // namespace vt
