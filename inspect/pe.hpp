#pragma once
// Just enough of the PE format to rebuild a module's code sections as the loader maps them:
// headers, section table and base relocations. Portable; the file is read through a callback
// so that only headers, the relocation table and the compared sections are read.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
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
    // File offsets of the fields an Authenticode digest leaves out: the CheckSum, and the
    // certificate table's directory entry (0 when the headers have none) with the file offset
    // and size of the table that entry names, as the headers give them.
    std::uint64_t checksumAt = 0;
    std::uint64_t certDirAt = 0;
    std::uint32_t certTableAt = 0;
    std::uint32_t certTableSize = 0;
};

inline constexpr std::uint32_t peSectionCode = 0x00000020;     // IMAGE_SCN_CNT_CODE
inline constexpr std::uint32_t peSectionExecute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
inline constexpr std::uint32_t peSectionWrite = 0x80000000;    // IMAGE_SCN_MEM_WRITE

[[nodiscard]] result<peInfo> parsePE(const readAtFn& read, std::uint64_t fileSize);

// What a PE image's Authenticode digest covers: the file without `excluded` (the checksum,
// the certificate table's directory entry and the table itself when it lies in the file after
// the headers; ascending, disjoint, inside the file), followed by `padding` zero bytes that
// round the hashed end (the table's start when it ends the file, else the file's end) up to
// a multiple of 8, as the signing tools pad the file before they append the table.
struct authenticodeLayout {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> excluded;  // [first, second)
    std::uint32_t padding = 0;
};
[[nodiscard]] authenticodeLayout authenticodeRanges(const peInfo& pe, std::uint64_t fileSize);

// Code that is not writable: what the integrity comparison looks at.
[[nodiscard]] bool isComparedCode(const peSection& s);
// Bytes of the section in memory: its virtual size (the raw size when that is 0).
[[nodiscard]] std::uint32_t sectionMappedSize(const peSection& s);

// One code section as the loader maps the image at `loadBase`: raw data zero-padded to the
// mapped size, with the base relocations that fall into it applied. Produced piece by piece,
// so that memory stays bounded whatever the headers claim.
class loadedSection {
public:
    // Checks the section and the relocation table against the file and against the loaded
    // image (the headers' SizeOfImage and `moduleSize`, the size the loader reports) before
    // anything is allocated; reads and checks the relocation table. `read` and `pe` must
    // outlive the result.
    [[nodiscard]] static result<loadedSection> prepare(const readAtFn& read, std::uint64_t fileSize, const peInfo& pe,
                                                       const peSection& s, std::uint64_t loadBase,
                                                       std::uint64_t moduleSize);
    // Bytes in memory: the section's mapped size.
    [[nodiscard]] std::uint32_t size() const { return size_; }
    // Fills `out` with the bytes at offset `off` of the section; `off + out.size()` must not
    // exceed size(). An error when the file cannot be read.
    [[nodiscard]] error bytesAt(std::uint32_t off, std::span<std::uint8_t> out) const;

private:
    struct relocBlock {
        std::uint32_t page = 0;
        std::size_t first = 0;  // offset of the first entry in rel_
        std::size_t count = 0;
    };
    loadedSection(const readAtFn& read, const peInfo& pe) : read_(&read), pe_(&pe) {}

    const readAtFn* read_;
    const peInfo* pe_;
    std::uint64_t fileSize_ = 0;
    peSection sec_;
    std::uint32_t size_ = 0;
    std::uint64_t delta_ = 0;
    std::vector<std::uint8_t> rel_;
    std::vector<relocBlock> blocks_;
};

struct blockCount {
    std::int64_t total = 0;
    std::int64_t mismatched = 0;
};
// Compares two equally long buffers block by block; the last block may be shorter.
[[nodiscard]] blockCount compareBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                       std::size_t blockSize);

}  // namespace vt
