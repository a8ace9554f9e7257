// A SYSTEM_PROCESS_INFORMATION list whose names point anywhere, in or out of the buffer.
#include <vector>

#include "inspect/inspect.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The buffer is said to live at a fixed address, so that the input can aim its name
    // pointers at it; an aligned copy as the system hands it out.
    std::vector<std::uint64_t> words((size + 7) / 8);
    if (size) std::memcpy(words.data(), data, size);
    std::span<const std::uint8_t> buf(reinterpret_cast<const std::uint8_t*>(words.data()), size);
    (void)parseProcessInformation(buf, 0x10000);
    return 0;
}
