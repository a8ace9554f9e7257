// The system's handle list as NtQuerySystemInformation writes it.
#include "inspect/handles.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = parseHandleTable({data, size});
    // Every entry read lies inside the buffer.
    if (t) VT_FUZZ_REQUIRE(systemHandleHeaderSize + t->size() * systemHandleEntrySize <= size);
    return 0;
}
