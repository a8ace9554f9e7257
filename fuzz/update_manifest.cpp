// The update manifest and its signature file as the web base serves them, and the version and
// package address rules.
#include "support/input.hpp"
#include "update/update.hpp"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = decodeManifest(text)) {
        VT_FUZZ_REQUIRE(parseVersion(m->version).has_value());
        VT_FUZZ_REQUIRE(m->sha256.size() == 64 && m->size >= 1 && m->size <= maxPackageSize);
    }
    (void)decodeSignature(text);
    fuzzing::input in(data, size);
    const std::string a = in.text(16, '\0'), b = in.text(16, '\0'), url = in.text(256, '\0');
    const std::string base(in.rest());
    VT_FUZZ_REQUIRE(!(isNewerVersion(a, b) && isNewerVersion(b, a)));
    (void)checkPackageURL(url, base);
    (void)developmentKeyTrusted(base);
    (void)manifestURL(base);
    return 0;
}
