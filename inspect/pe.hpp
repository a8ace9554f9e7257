#pragma once
// Just enough of the PE format to rebuild a module's code sections as the loader maps them:
// headers, section table and base relocations. Portable; the file is read through a callback
// so that only headers, the relocation table and the compared sections are read.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vt {

// Reads `n` bytes at `offset` of the file into `buf`; false when they cannot all be read.
using readAtFn = std::function<bool(std::uint64_t offset, void* buf, std::size_t n)>;

struct peSection {
    std::string name;
    std::uint32_t va = 0;
    std::uint32_t vsize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

struct peInfo {
    bool pe64 = false;
    std::uint64_t imageBase = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t relocRVA = 0;
    std::uint32_t relocSize = 0;
    std::vector<peSection> sections;
};

inline constexpr std::uint32_t peSectionCode = 0x00000020;     // IMAGE_SCN_CNT_CODE
inline constexpr std::uint32_t peSectionExecute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
inline constexpr std::uint32_t peSectionWrite = 0x80000000;    // IMAGE_SCN_MEM_WRITE

[[nodiscard]] result<peInfo> parsePE(const readAtFn& read, std::uint64_t fileSize);

// Code that is not writable: what the integrity comparison looks at.
[[nodiscard]] bool isComparedCode(const peSection& s);
// Bytes of the section in memory: its virtual size (the raw size when that is 0).
[[nodiscard]] std::uint32_t sectionMappedSize(const peSection& s);

// The section's bytes as the loader maps the image at `loadBase`: raw data zero-padded to
// the mapped size, with the base relocations that fall into it applied.
[[nodiscard]] result<std::vector<std::uint8_t>> loadedSectionBytes(const readAtFn& read, std::uint64_t fileSize,
                                                                   const peInfo& pe, const peSection& s,
                                                                   std::uint64_t loadBase);

struct blockCount {
    std::int64_t total = 0;
    std::int64_t mismatched = 0;
};
// Compares two equally long buffers block by block; the last block may be shorter.
[[nodiscard]] blockCount compareBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                       std::size_t blockSize);

}  // namespace vt
