// The PE parser, the Authenticode digest's ranges and the rebuilt code sections: any file,
// loaded anywhere, reads the same whole and in pieces of any size.
#include <cstring>
#include <vector>

#include "inspect/pe.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::input in(data, size);
    const std::uint64_t loadBase = in.take<std::uint64_t>();
    const std::size_t piece = 1 + in.take<std::uint16_t>() % 4096;
    const std::string_view file = in.rest();
    readAtFn read = [file](std::uint64_t off, void* buf, std::size_t n) {
        if (off > file.size() || n > file.size() - off) return false;
        std::memcpy(buf, file.data() + off, n);
        return true;
    };
    auto pe = parsePE(read, file.size());
    if (!pe) return 0;
    // What the Authenticode digest leaves out: ascending, disjoint ranges inside the file.
    const auto layout = authenticodeRanges(*pe, file.size());
    std::uint64_t last = 0;
    for (const auto& [first, second] : layout.excluded) {
        VT_FUZZ_REQUIRE(first >= last && first < second && second <= file.size());
        last = second;
    }
    VT_FUZZ_REQUIRE(layout.padding < 8);
    // A loaded image of at most 64 KiB keeps every input fast.
    const std::uint64_t moduleSize = std::min<std::uint64_t>(pe->sizeOfImage, 64 << 10);
    for (const auto& s : pe->sections) {
        if (!isComparedCode(s)) continue;
        auto ls = loadedSection::prepare(read, file.size(), *pe, s, loadBase, moduleSize);
        if (!ls) continue;
        std::vector<std::uint8_t> whole(ls->size()), pieces(ls->size());
        const bool wholeOk = !ls->bytesAt(0, whole);
        bool piecesOk = true;
        for (std::size_t off = 0; off < pieces.size() && piecesOk; off += piece) {
            std::size_t n = std::min(piece, pieces.size() - off);
            piecesOk = !ls->bytesAt(static_cast<std::uint32_t>(off), {pieces.data() + off, n});
        }
        VT_FUZZ_REQUIRE(wholeOk == piecesOk);
        if (wholeOk) VT_FUZZ_REQUIRE(whole == pieces);
        (void)compareBlocks(whole, pieces, 4096);
    }
    return 0;
}
