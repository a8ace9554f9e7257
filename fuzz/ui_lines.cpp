// The line reader over a stream cut into reads of any sizes, and the two readers built on it.
#include <vector>

#include "desktop/link/uiproto.hpp"
#include "support/input.hpp"

using namespace vt;

namespace {
// Hands out the stream in reads whose sizes come from the input.
class choppedSource : public byteSource {
public:
    choppedSource(std::string_view stream, std::vector<std::size_t> sizes) : s_(stream), sizes_(std::move(sizes)) {}
    result<std::size_t> read(char* buf, std::size_t n) override {
        std::size_t k = sizes_.empty() ? n : sizes_[next_++ % sizes_.size()];
        k = std::min({k == 0 ? 1 : k, n, s_.size()});
        std::copy_n(s_.data(), k, buf);
        s_.remove_prefix(k);
        return k;
    }

private:
    std::string_view s_;
    std::vector<std::size_t> sizes_;
    std::size_t next_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::input in(data, size);
    const std::size_t limit = 1 + in.take<std::uint8_t>() % 64, initial = 1 + in.take<std::uint8_t>() % 64;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4; i++) sizes.push_back(in.take<std::uint8_t>());
    const std::string_view stream = in.rest();

    // The lines as the stream holds them: split at LF, a final CR dropped, a last line without
    // LF kept; the first line of `limit` bytes or more (its LF would pass the limit) stops.
    std::vector<std::string> want;
    bool tooLong = false;
    for (std::string_view rest = stream; !rest.empty();) {
        std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (line.size() >= limit) {
            tooLong = true;
            break;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        want.emplace_back(line);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    }
    choppedSource src(stream, sizes);
    lineReader r(src, limit, initial);
    std::vector<std::string> got;
    while (auto line = r.next()) got.push_back(std::move(*line));
    VT_FUZZ_REQUIRE(got == want);
    VT_FUZZ_REQUIRE((r.stopped() == lineReader::stop::tooLong) == tooLong);

    choppedSource cmds(stream, sizes);
    (void)readCommandLines(cmds, [](const windowCmd& c) { VT_FUZZ_REQUIRE(!c.Cmd.empty()); });
    choppedSource msgs(stream, sizes);
    (void)runUIInput(msgs, uiWindowOps{[] {}, [](const std::string&) {}, [] {}});
    return 0;
}
