// The serving rules of the page's origin: any request URL, with any type the platform knows
// for an extension.
#include "desktop/window/serve.hpp"
#include "support/input.hpp"

using namespace vt;

// The input splits at its first NUL, or after 64 bytes: what comes before is the type the platform
// lookup reports, and the rest follows the origin in the URL. Input "a/b", NUL, "/x" gives type
// "a/b" and path "/x". An empty type makes the lookup report nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::input in(data, size);
    const std::string platformType = in.text(64, '\0');
    const std::string_view rest = in.rest();
    contentTypeLookup lookup = [&](std::string_view) -> std::optional<std::string> {
        if (platformType.empty()) return std::nullopt;
        return platformType;
    };
    const std::string url = std::string(uiOrigin) + std::string(rest);
    // The same URL is served with no lookup at all and with one, so the properties below must hold
    // in both cases.
    const contentTypeLookup* platforms[] = {nullptr, &lookup};
    for (const contentTypeLookup* platform : platforms) {
        auto r = serveUIRequest(url, uiEmbedded, platform);
        VT_FUZZ_REQUIRE(r.has_value());
        VT_FUZZ_REQUIRE(r->path == "ui" || r->path.starts_with("ui/"));
        VT_FUZZ_REQUIRE(r->path.find("/../") == std::string::npos && !r->path.ends_with("/.."));
        VT_FUZZ_REQUIRE(!r->contentType.empty());
        if (r->found) {
            // Comparing data pointers demands that the body views the embedded bytes themselves;
            // an equal copy would fail.
            const auto* f = uiEmbedded.file(r->path);
            VT_FUZZ_REQUIRE(f && r->statusCode == 200 && r->body.data() == f->bytes.data());
        } else {
            VT_FUZZ_REQUIRE(r->statusCode == 404 && r->body.empty());
        }
    }
    (void)serveUIRequest(rest);  // outside the origin, mostly
    const std::string clean = cleanPath(rest);
    VT_FUZZ_REQUIRE(clean.starts_with("/") && clean.find("//") == std::string::npos);
    // Cleaning must be idempotent: a second pass over a cleaned path changes nothing.
    VT_FUZZ_REQUIRE(cleanPath(clean) == clean);
    const std::string_view ext = extensionOf(rest);
    VT_FUZZ_REQUIRE(ext.empty() || (ext.front() == '.' && ext.find('/') == std::string_view::npos));
    return 0;
}
