#include "inspect/pe.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "inspect/inspect.hpp"

namespace vt {

namespace {

// These limits bound the work and memory that header values can ask for: 512 MiB for a mapped
// section, 64 MiB for a relocation table, and 96 section headers of 40 bytes each.
constexpr std::uint32_t maxSectionSize = 512u << 20;
constexpr std::uint32_t maxRelocSize = 64u << 20;
constexpr std::uint16_t maxSections = 96;

error bad(const char* what) { return error::make(strf("formato PE no válido: %s", what)); }

// Bytes a base relocation of `type` patches; 0 for IMAGE_REL_BASED_ABSOLUTE (padding).
std::size_t relocWidth(int type) { return type == 10 ? 8 : type == 3 ? 4 : type == 0 ? 0 : 2; }

// The addresses readRVA attributes to a section: its mapped size or its raw size, whichever
// is larger.
std::uint64_t sectionEnd(const peSection& s) { return std::uint64_t{s.va} + std::max(sectionMappedSize(s), s.rawSize); }

// Reads bytes of the image at an RVA as the file holds them; bytes that have no file data
// (beyond a section's raw size) read as zero.
bool readRVA(const readAtFn& read, std::uint64_t fileSize, const peInfo& pe, std::uint32_t rva, std::uint8_t* out,
             std::size_t n) {
    // Clearing everything first lets the zero-fill branch below just step over its bytes.
    std::memset(out, 0, n);
    for (std::size_t j = 0; j < n;) {
        std::uint32_t r = rva + static_cast<std::uint32_t>(j);
        const peSection* sec = nullptr;
        // The first match is the only one, because parsePE refuses sections that share addresses.
        for (const auto& s : pe.sections) {
            if (r >= s.va && r < sectionEnd(s)) {
                sec = &s;
                break;
            }
        }
        std::uint64_t off;
        std::size_t avail;
        if (sec) {
            std::uint32_t in = r - sec->va;
            // With a raw size of 0x200 and a mapped size of 0x1000, offset 0x300 has no file data
            // and stays zero.
            if (in >= sec->rawSize) {  // zero fill
                j++;
                continue;
            }
            off = std::uint64_t{sec->rawOffset} + in;
            // A run stops at the end of the raw data; the loop then looks the next address up
            // again, so one read can cross from a section into its zero fill or into the next
            // section.
            avail = std::min<std::size_t>(n - j, sec->rawSize - in);
        } else if (r < pe.sizeOfHeaders) {
            // The headers are mapped at the start of the image, so here the RVA is also the file
            // offset.
            off = r;
            avail = std::min<std::size_t>(n - j, pe.sizeOfHeaders - r);
        } else {
            return false;
        }
        if (off + avail > fileSize || !read(off, out + j, avail)) return false;
        j += avail;
    }
    return true;
}

}  // namespace

bool isComparedCode(const peSection& s) {
    // Writable sections are left out because a running program may change them itself, and they
    // would then differ from the file.
    return (s.characteristics & (peSectionCode | peSectionExecute)) != 0 && (s.characteristics & peSectionWrite) == 0;
}

// A virtual size of 0 falls back to the raw size; otherwise such a section would count as empty.
std::uint32_t sectionMappedSize(const peSection& s) { return s.vsize != 0 ? s.vsize : s.rawSize; }

result<peInfo> parsePE(const readAtFn& read, std::uint64_t fileSize) {
    std::uint8_t dos[64];
    if (fileSize < sizeof dos || !read(0, dos, sizeof dos)) return fail(bad("archivo demasiado corto"));
    if (dos[0] != 'M' || dos[1] != 'Z') return fail(bad("falta la firma MZ"));
    std::uint32_t nt = readLE<std::uint32_t>(dos + 0x3c);
    std::uint8_t head[24];
    if (std::uint64_t{nt} + sizeof head > fileSize || !read(nt, head, sizeof head))
        return fail(bad("encabezado incompleto"));
    if (std::memcmp(head, "PE\0\0", 4) != 0) return fail(bad("falta la firma PE"));
    std::uint16_t nsec = readLE<std::uint16_t>(head + 6);
    std::uint16_t optSize = readLE<std::uint16_t>(head + 20);
    if (nsec == 0 || nsec > maxSections) return fail(bad("número de secciones"));
    std::vector<std::uint8_t> opt(optSize);
    if (optSize < 96 || std::uint64_t{nt} + 24 + optSize > fileSize || !read(nt + 24, opt.data(), optSize))
        return fail(bad("encabezado opcional"));
    peInfo pe;
    std::uint16_t magic = readLE<std::uint16_t>(opt.data());
    std::size_t dirs;
    std::uint32_t ndirs;
    if (magic == 0x20b) {
        if (optSize < 112) return fail(bad("encabezado opcional"));
        pe.pe64 = true;
        pe.imageBase = readLE<std::uint64_t>(opt.data() + 24);
        ndirs = readLE<std::uint32_t>(opt.data() + 108);
        dirs = 112;
    } else if (magic == 0x10b) {
        pe.imageBase = readLE<std::uint32_t>(opt.data() + 28);
        ndirs = readLE<std::uint32_t>(opt.data() + 92);
        dirs = 96;
    } else {
        return fail(bad("tipo de encabezado opcional"));
    }
    pe.sizeOfImage = readLE<std::uint32_t>(opt.data() + 56);
    pe.sizeOfHeaders = readLE<std::uint32_t>(opt.data() + 60);
    pe.checksumAt = std::uint64_t{nt} + 24 + 64;
    if (ndirs > 4 && dirs + 5 * 8 <= optSize) {  // IMAGE_DIRECTORY_ENTRY_SECURITY
        pe.certDirAt = std::uint64_t{nt} + 24 + dirs + 4 * 8;
        pe.certTableAt = readLE<std::uint32_t>(opt.data() + dirs + 4 * 8);
        pe.certTableSize = readLE<std::uint32_t>(opt.data() + dirs + 4 * 8 + 4);
    }
    if (ndirs > 5 && dirs + 6 * 8 <= optSize) {
        pe.relocRVA = readLE<std::uint32_t>(opt.data() + dirs + 5 * 8);
        pe.relocSize = readLE<std::uint32_t>(opt.data() + dirs + 5 * 8 + 4);
    }
    std::uint64_t secOff = std::uint64_t{nt} + 24 + optSize;
    std::vector<std::uint8_t> tbl(std::size_t{nsec} * 40);
    if (secOff + tbl.size() > fileSize || !read(secOff, tbl.data(), tbl.size())) return fail(bad("tabla de secciones"));
    for (std::uint16_t i = 0; i < nsec; i++) {
        const std::uint8_t* p = tbl.data() + std::size_t{i} * 40;
        peSection s;
        s.name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 8));
        s.vsize = readLE<std::uint32_t>(p + 8);
        s.va = readLE<std::uint32_t>(p + 12);
        s.rawSize = readLE<std::uint32_t>(p + 16);
        s.rawOffset = readLE<std::uint32_t>(p + 20);
        s.characteristics = readLE<std::uint32_t>(p + 36);
        pe.sections.push_back(std::move(s));
    }
    // Sections that share addresses (as readRVA attributes them) give one byte two contents,
    // and which one a read sees would depend on how the read is cut: a malformed image.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const auto& s : pe.sections)
        if (sectionEnd(s) > s.va) spans.emplace_back(s.va, sectionEnd(s));
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); i++)
        if (spans[i].first < spans[i - 1].second) return fail(bad("secciones superpuestas"));
    return pe;
}

authenticodeLayout authenticodeRanges(const peInfo& pe, std::uint64_t fileSize) {
    authenticodeLayout l;
    l.excluded.emplace_back(pe.checksumAt, pe.checksumAt + 4);
    std::uint64_t end = fileSize;
    if (pe.certDirAt != 0) {
        l.excluded.emplace_back(pe.certDirAt, pe.certDirAt + 8);
        // The directory gives the table's file offset (not an RVA). A table that overlaps the
        // headers or runs past the file is no table: those bytes are hashed like any other.
        const std::uint64_t at = pe.certTableAt, size = pe.certTableSize;
        if (size > 0 && at >= pe.certDirAt + 8 && at + size <= fileSize) {
            l.excluded.emplace_back(at, at + size);
            if (at + size == fileSize) end = at;
        }
    }
    l.padding = static_cast<std::uint32_t>((8 - end % 8) % 8);
    return l;
}

result<loadedSection> loadedSection::prepare(const readAtFn& read, std::uint64_t fileSize, const peInfo& pe,
                                             const peSection& s, std::uint64_t loadBase, std::uint64_t moduleSize) {
    // Both the header and the loaded module limit the image; the smaller size counts, so no
    // address beyond either is accepted.
    const std::uint64_t image = std::min<std::uint64_t>(pe.sizeOfImage, moduleSize);
    std::uint32_t size = sectionMappedSize(s);
    if (size > maxSectionSize || std::uint64_t{s.va} + size > image) return fail(bad("sección fuera de la imagen"));
    // Raw data beyond the mapped size, usually file alignment, is not part of the section.
    std::uint32_t raw = std::min(size, s.rawSize);
    if (raw > 0 && std::uint64_t{s.rawOffset} + raw > fileSize) return fail(bad("sección fuera del archivo"));
    loadedSection ls(read, pe);
    ls.fileSize_ = fileSize;
    ls.sec_ = s;
    ls.size_ = size;
    // The difference is taken modulo 2^64, so loading below the preferred base works too: from
    // 0x140000000 to 0x130000000, adding it turns the pointer 0x140001000 into 0x130001000.
    ls.delta_ = loadBase - pe.imageBase;
    // With no blocks recorded, bytesAt returns the file's bytes unpatched. This is right at the
    // preferred base, and the only choice when the image has no relocation table.
    if (ls.delta_ == 0 || pe.relocRVA == 0 || pe.relocSize == 0) return ls;
    // The table is file data inside the image: it can be no larger than either.
    if (pe.relocSize > maxRelocSize || pe.relocSize > fileSize || std::uint64_t{pe.relocRVA} + pe.relocSize > image)
        return fail(bad("tabla de reubicaciones fuera de la imagen"));
    ls.rel_.resize(pe.relocSize);
    if (!readRVA(read, fileSize, pe, pe.relocRVA, ls.rel_.data(), ls.rel_.size()))
        return fail("no se pudo leer la tabla de reubicaciones");
    const auto& rel = ls.rel_;
    for (std::size_t off = 0; off + 8 <= rel.size();) {
        std::uint32_t page = readLE<std::uint32_t>(rel.data() + off);
        std::uint32_t blk = readLE<std::uint32_t>(rel.data() + off + 4);
        // A block smaller than its own 8-byte header is refused; a size of 0 would keep the loop
        // in place for good.
        if (blk < 8 || off + blk > rel.size()) return fail(bad("bloque de reubicaciones"));
        for (std::size_t e = off + 8; e + 2 <= off + blk; e += 2) {
            // The top 4 bits of an entry are its type and the low 12 its offset in the page:
            // 0xA010 is type 10 at 0x010. A type let through here needs its width in relocWidth
            // and its own branch in bytesAt.
            int type = readLE<std::uint16_t>(rel.data() + e) >> 12;
            if (type != 0 && type != 1 && type != 2 && type != 3 && type != 10)
                return fail(strf("tipo de reubicación no admitido: %d", type));
        }
        // A block keeps its place in rel_ instead of a copy of its entries; a block of 12 bytes
        // holds 2 of them.
        ls.blocks_.push_back({page, off + 8, (blk - 8) / 2});
        off += blk;
    }
    // Two entries that patch one byte of the section would make its bytes depend on the order
    // of the patches and on where bytesAt is cut (the bytes outside its range come from the
    // file, unpatched). Entries that only meet outside the section change nothing here.
    const std::uint64_t lo = s.va, hi = std::uint64_t{s.va} + size;
    std::vector<std::uint64_t> patched;  // start << 4 | width, of the entries that reach the section
    for (const auto& b : ls.blocks_) {
        for (std::size_t i = 0; i < b.count; i++) {
            std::uint16_t ent = readLE<std::uint16_t>(rel.data() + b.first + 2 * i);
            std::uint64_t width = relocWidth(ent >> 12), at = std::uint64_t{b.page} + (ent & 0x0fff);
            // An entry counts as soon as one of its bytes falls in the section. Widths reach 8 at
            // most and fit in 4 bits, so 8 bytes at 0x1000 are stored as 0x10008, and sorting
            // these numbers sorts by address.
            if (width != 0 && at + width > lo && at < hi) patched.push_back(at << 4 | width);
        }
    }
    // After sorting, only neighbours need comparing: 8 bytes at 0x1000 collide with an entry at
    // 0x1004 but not with one at 0x1008.
    std::sort(patched.begin(), patched.end());
    for (std::size_t i = 1; i < patched.size(); i++)
        if ((patched[i] >> 4) < (patched[i - 1] >> 4) + (patched[i - 1] & 0xf))
            return fail(bad("reubicaciones superpuestas"));
    return ls;
}

error loadedSection::bytesAt(std::uint32_t off, std::span<std::uint8_t> out) const {
    // An empty range holds no byte to read or patch. Without this, an entry that straddles
    // its one position (lo == hi below) would pass patch's test and read the bytes around it,
    // so an empty read could fail where no read at all succeeds.
    if (out.empty()) return {};
    const readAtFn& read = *read_;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    const std::uint64_t end = std::uint64_t{off} + out.size();
    const std::uint32_t raw = std::min(size_, sec_.rawSize);
    if (off < raw) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end, raw) - off);
        if (!read(std::uint64_t{sec_.rawOffset} + off, out.data(), n))
            return error::make("no se pudo leer la sección del archivo");
    }
    if (blocks_.empty()) return {};

    const std::uint64_t lo = std::uint64_t{sec_.va} + off, hi = std::uint64_t{sec_.va} + end;
    // Applies `width` bytes of relocated value at `rva`, writing only the bytes inside
    // [lo, hi); bytes outside it are taken from the file.
    auto patch = [&](std::uint64_t rva, std::size_t width, int type) -> error {
        if (rva + width <= lo || rva >= hi) return {};
        std::uint8_t v[8] = {};
        for (std::size_t j = 0; j < width; j++) {
            std::uint64_t r = rva + j;
            if (r >= lo && r < hi)
                v[j] = out[static_cast<std::size_t>(r - lo)];
            else if (!readRVA(read, fileSize_, *pe_, static_cast<std::uint32_t>(r), &v[j], 1))
                return error::make("no se pudo leer la tabla de reubicaciones");
        }
        if (type == 10) {
            std::uint64_t x = readLE<std::uint64_t>(v) + delta_;
            for (int j = 0; j < 8; j++) v[j] = static_cast<std::uint8_t>(x >> (8 * j));
        } else if (type == 3) {
            std::uint32_t x = readLE<std::uint32_t>(v) + static_cast<std::uint32_t>(delta_);
            for (int j = 0; j < 4; j++) v[j] = static_cast<std::uint8_t>(x >> (8 * j));
        } else if (type == 2) {
            std::uint16_t x = static_cast<std::uint16_t>(readLE<std::uint16_t>(v) + static_cast<std::uint16_t>(delta_));
            v[0] = static_cast<std::uint8_t>(x);
            v[1] = static_cast<std::uint8_t>(x >> 8);
        } else if (type == 1) {
            std::uint16_t x =
                static_cast<std::uint16_t>(readLE<std::uint16_t>(v) + static_cast<std::uint16_t>(delta_ >> 16));
            v[0] = static_cast<std::uint8_t>(x);
            v[1] = static_cast<std::uint8_t>(x >> 8);
        }
        for (std::size_t j = 0; j < width; j++) {
            std::uint64_t r = rva + j;
            if (r >= lo && r < hi) out[static_cast<std::size_t>(r - lo)] = v[j];
        }
        return {};
    };

    for (const auto& b : blocks_) {
        // An entry's offset in its page is at most 0xfff, and a value is at most 8 bytes wide.
        if (std::uint64_t{b.page} + 0x1000 + 8 <= lo || b.page >= hi) continue;
        for (std::size_t i = 0; i < b.count; i++) {
            std::uint16_t ent = readLE<std::uint16_t>(rel_.data() + b.first + 2 * i);
            int type = ent >> 12;
            std::size_t width = relocWidth(type);
            if (width == 0) continue;  // IMAGE_REL_BASED_ABSOLUTE: padding
            if (auto err = patch(std::uint64_t{b.page} + (ent & 0x0fff), width, type)) return err;
        }
    }
    return {};
}

// Compares only the length both inputs have. A shorter last block still counts as one: 10 bytes in
// blocks of 4 give a total of 3. blockSize must not be 0, or the loop would not advance.
blockCount compareBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t blockSize) {
    blockCount c;
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; i += blockSize) {
        std::size_t len = std::min(blockSize, n - i);
        c.total++;
        if (std::memcmp(a.data() + i, b.data() + i, len) != 0) c.mismatched++;
    }
    return c;
}

}  // namespace vt
