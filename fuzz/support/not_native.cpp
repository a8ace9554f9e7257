// What the portable units call from Windows-bound ones and no fuzz target reaches: the
// BCrypt digests and random bytes, and the WinHTTP transport. Reaching one is a fault of the target.
#include <cstdio>
#include <cstdlib>

#include "api/api.hpp"
#include "base/crypto.hpp"

namespace vt {

namespace {
[[noreturn]] void notNative(const char* what) {
    std::fprintf(stderr, "%s is not part of the native fuzz build\n", what);
    std::abort();
}
}  // namespace

digest256 sha256(std::string_view) { notNative("sha256"); }
digest256 hmacSha256(std::string_view, std::string_view) { notNative("hmacSha256"); }
result<std::vector<std::uint8_t>> randomBytes(std::size_t) { notNative("randomBytes"); }
std::shared_ptr<httpTransport> newWinHTTPTransport(const std::string&, duration, exchangeThread) {
    notNative("newWinHTTPTransport");
}

}  // namespace vt
