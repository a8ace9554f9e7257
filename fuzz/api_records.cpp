// The service's answers: every record decoded from the same body.
#include "api/api.hpp"
#include "base/json.hpp"
#include "support/input.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    heartbeatResp h;
    pairStartResp s;
    pairPollResp p;
    errorBody e;
    const bool ok[] = {!decode(body, h), !decode(body, s), !decode(body, p), !decode(body, e)};
    // A body that decodes as any record is one JSON value, an object or null.
    const bool json = parseJSON(body).has_value();
    for (bool b : ok)
        if (b) VT_FUZZ_REQUIRE(json);
    return 0;
}
