// The logger: whatever the message, one printable line with exactly one line end.
#include "base/log.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    std::string line;
    int lines = 0;
    setLogStderrSink([&](std::string_view l) {
        line = l;
        lines++;
    });
    logLine(message);
    // The sink holds this call's locals by reference; left installed, a later log line would write
    // through dangling references.
    setLogStderrSink({});
    VT_FUZZ_REQUIRE(lines == 1);
    VT_FUZZ_REQUIRE(line.size() >= 21 && line.back() == '\n');
    // The closing newline is left out, because the search below must find no line end and would
    // stop at that one.
    const std::string_view body(line.data(), line.size() - 1);
    VT_FUZZ_REQUIRE(body.find_first_of("\r\n") == std::string_view::npos);
    VT_FUZZ_REQUIRE(fuzzing::validUTF8(body) && printableText(body) == body);
    return 0;
}
