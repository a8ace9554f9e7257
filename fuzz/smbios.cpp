// The SMBIOS walk over a raw firmware table, also through the two-call reader.
#include <cstring>

#include "inspect/hwid.hpp"
#include "support/input.hpp"

using namespace vt;

namespace {
void checkUUID(const std::string& u) {
    VT_FUZZ_REQUIRE(u.empty() || u.size() == 32);
    for (char c : u) VT_FUZZ_REQUIRE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkUUID(smbiosUUIDFromTable({data, size}));
    // The reader announces one size and then may hand out another.
    fuzzing::input in(data, size);
    const std::uint32_t announced = in.take<std::uint16_t>(), given = in.take<std::uint16_t>();
    const std::string_view table = in.rest();
    int calls = 0;
    checkUUID(smbiosUUIDVia([&](void* buf, std::uint32_t cap) -> std::uint32_t {
        if (calls++ == 0 || !buf) return announced;
        std::uint32_t n = std::min<std::uint32_t>({given, cap, static_cast<std::uint32_t>(table.size())});
        std::memcpy(buf, table.data(), n);
        return given;
    }));
    return 0;
}
