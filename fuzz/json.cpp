// The JSON reader and its strict member readers, and the writer's strings read back.
#include "base/json.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = parseJSON(text);
    // One rule for the three readers; what is read is one value and nothing after it.
    VT_FUZZ_REQUIRE(acceptJSON(text) == v.has_value());
    VT_FUZZ_REQUIRE(parseOrderedJSON(text).has_value() == v.has_value());
    if (v) {
        VT_FUZZ_REQUIRE(text.find('\0') == std::string_view::npos);
        (void)requireObject(*v);
        std::string s;
        bool b = false;
        std::int64_t i = 0;
        std::vector<std::string> list;
        for (const char* key : {"a", "status", "next_in", "checks"}) {
            (void)getString(*v, key, s);
            (void)getBool(*v, key, b);
            (void)getInt64(*v, key, i);
            (void)getStringList(*v, key, list);
        }
    }
    // Any bytes written as a JSON string read back as one string: the same text when it is
    // valid UTF-8.
    auto back = parseJSON(jsonQuote(text));
    VT_FUZZ_REQUIRE(back && back->is_string());
    if (fuzzing::validUTF8(text)) VT_FUZZ_REQUIRE(back->get<std::string>() == text);
    return 0;
}
