// The line protocol's messages: a line read, and a message written from any op and state.
#include "desktop/link/uiproto.hpp"
#include "support/input.hpp"

using namespace vt;

namespace {
// A written line keeps the framing and reads back as the message that was written.
void checkLine(const uiMessage& m) {
    auto line = m.json();
    if (!line) return;
    VT_FUZZ_REQUIRE(line->find_first_of("\r\n") == std::string::npos);
    auto back = parseUIMessage(*line);
    VT_FUZZ_REQUIRE(back);
    // Bytes that are not UTF-8 are written as U+FFFD.
    if (fuzzing::validUTF8(m.Op)) VT_FUZZ_REQUIRE(back->Op == m.Op);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = parseUIMessage(text)) checkLine(*m);
    fuzzing::input in(data, size);
    uiMessage m;
    m.Op = in.text(16, '\0');
    m.State = std::string(in.rest());
    checkLine(m);
    return 0;
}
