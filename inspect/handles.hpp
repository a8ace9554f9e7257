#pragma once
// The system's handle list (NtQuerySystemInformation, SystemExtendedHandleInformation) as
// plain records. The parser is portable so that it can be fed synthetic buffers.
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace vt {

// One SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX (64-bit layout, 40 bytes).
struct systemHandle {
    std::uint64_t object = 0;  // kernel object address; 0 where the system hides it
    std::uint64_t pid = 0;     // owning process
    std::uint64_t value = 0;   // handle value in the owner
    std::uint32_t access = 0;  // granted access mask
    std::uint16_t typeIndex = 0;
    std::uint32_t attributes = 0;
};

inline constexpr std::size_t systemHandleHeaderSize = 16;  // NumberOfHandles, Reserved
inline constexpr std::size_t systemHandleEntrySize = 40;

// Parses a SYSTEM_HANDLE_INFORMATION_EX buffer of `raw.size()` valid bytes. A buffer shorter
// than its header or than the entries it announces is an error.
[[nodiscard]] result<std::vector<systemHandle>> parseHandleTable(std::span<const std::uint8_t> raw);

}  // namespace vt
