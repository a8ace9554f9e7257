// The update manifest's rules and its signature, the latter on the real BCrypt under Wine.
#include <gtest/gtest.h>

#include "base/settings.hpp"
#include "update/update.hpp"
#include "update/update_windows.hpp"
#include "update/updater.hpp"

namespace vt {
namespace {

// Signed by the development service's key (tools/devservice/update-dev-key.pem).
constexpr std::string_view signedManifest =
    R"({"version":"0.2.0","url":"http://127.0.0.1:8787/descargas/ac/VeltranoAC-0.2.0.msi",)"
    R"("sha256":"abababababababababababababababababababababababababababababababab","size":1234})";
constexpr std::string_view signatureText =
    "KXxUa4YSrTaLnrhK0j+q6hlAFqDsXFJeYW4+rPD4iHtQYpBOHKrJYobhowJ4OvrVZ3rt7P65jxUHHRLYgp6dyg==";

TEST(UpdateSignature, GoodFlippedAndMalformed) {
    auto dev = parsePublicKey(developmentUpdateKey);
    auto rel = parsePublicKey(releaseUpdateKey);
    ASSERT_TRUE(dev && rel);
    auto sig = decodeSignature(signatureText);
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_FALSE(verifyP256Signature(signedManifest, *sig, *dev));
    EXPECT_TRUE(verifyP256Signature(signedManifest, *sig, *rel)) << "another key's signature";
    // Every byte of r and of s flipped in turn.
    for (size_t i = 0; i < sig->size(); ++i) {
        auto bad = *sig;
        bad[i] ^= 0x01;
        EXPECT_TRUE(verifyP256Signature(signedManifest, bad, *dev)) << "byte " << i;
    }
    // The message changed after signing: one byte, and one blank more.
    std::string changed(signedManifest);
    changed[changed.find("0.2.0")] = '9';
    EXPECT_TRUE(verifyP256Signature(changed, *sig, *dev));
    EXPECT_TRUE(verifyP256Signature(std::string(signedManifest) + " ", *sig, *dev));

    // Texts that are no signature: wrong length, not base64, empty.
    const std::string full(signatureText);
    for (const std::string& bad :
         {std::string(), std::string("===="), full.substr(0, 84) + "==", full + "AAAA",
          std::string("*") + full.substr(1), full.substr(0, 40) + " " + full.substr(40), full.substr(0, 86) + "=A"})
        EXPECT_FALSE(decodeSignature(bad)) << bad;
    EXPECT_TRUE(decodeSignature("  " + full + "\r\n")) << "blanks around it";
}

TEST(UpdateSignature, Keys) {
    EXPECT_TRUE(parsePublicKey(releaseUpdateKey));
    for (const char* bad : {"", "00", "zz"}) EXPECT_FALSE(parsePublicKey(bad)) << bad;
    // A point that is not on the curve is refused when it is imported.
    auto sig = decodeSignature(signatureText);
    ASSERT_TRUE(sig);
    eccPublicKey off{};
    off[63] = 1;
    EXPECT_TRUE(verifyP256Signature(signedManifest, *sig, off));
}

// Starts from a manifest that decodes, then tries refused ones, and ends with the largest accepted
// size.
TEST(UpdateManifest, DecodeTable) {
    auto good = decodeManifest(signedManifest);
    ASSERT_TRUE(good) << good.error().message();
    EXPECT_EQ(good->version, "0.2.0");
    EXPECT_EQ(good->size, 1234);
    const std::string sha(64, 'a');
    // Adds only the braces, so a row can leave out a member or give it the wrong type.
    auto with = [&](const std::string& members) { return "{" + members + "}"; };
    const std::string url = R"("url":"https://veltrano.gg/descargas/ac/p.msi")";
    // Apart from the array, each row spoils a single member and keeps the others valid, so a
    // refusal points to that member's rule. A quoted size and a numeric version show that types
    // are not converted.
    for (const std::string& bad : {
             std::string("[]"),
             with(url + R"(,"sha256":")" + sha + R"(","size":1)"),                          // no version
             with(R"("version":"0.2",)" + url + R"(,"sha256":")" + sha + R"(","size":1)"),  // not X.Y.Z
             with(R"("version":"0.2.0",)" + url + R"(,"sha256":"abc","size":1)"),           // short digest
             with(R"("version":"0.2.0",)" + url + R"(,"sha256":")" + sha + R"(","size":0)"),
             with(R"("version":"0.2.0",)" + url + R"(,"sha256":")" + sha + R"(","size":67108865)"),
             with(R"("version":"0.2.0",)" + url + R"(,"sha256":")" + sha + R"(","size":"1")"),
             with(R"("version":2,)" + url + R"(,"sha256":")" + sha + R"(","size":1)"),
         })
        EXPECT_FALSE(decodeManifest(bad)) << bad;
    // 67108864 is 64 * 1024 * 1024 and still passes, while one byte more is refused above. The
    // upper-case digest must come back in lower case, so later comparisons need only one form.
    auto upper = decodeManifest(
        with(R"("version":"1.0.0",)" + url + R"(,"sha256":")" + std::string(64, 'A') + R"(","size":67108864)"));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->sha256, sha);
}

// Parts compare as numbers: "0.1.10" is newer than "0.1.9", although it sorts lower as text. A
// malformed candidate is never newer, even "01.2.3", whose numbers alone would beat "0.1.0".
TEST(UpdateManifest, Versions) {
    struct row {
        const char* candidate;
        const char* current;
        bool newer;
    } rows[] = {{"0.1.1", "0.1.0", true},  {"0.2.0", "0.1.9", true},    {"1.0.0", "0.99.99", true},
                {"0.1.10", "0.1.9", true}, {"0.1.0", "0.1.0", false},   {"0.0.9", "0.1.0", false},
                {"0.1", "0.1.0", false},   {"0.1.0.1", "0.1.0", false}, {"01.2.3", "0.1.0", false},
                {"a.b.c", "0.1.0", false}, {"", "0.1.0", false}};
    for (const auto& r : rows) EXPECT_EQ(isNewerVersion(r.candidate, r.current), r.newer) << r.candidate;
}

TEST(UpdateManifest, PackageAddressAndKeyTrust) {
    struct row {
        const char* url;
        const char* base;
        bool ok;
    } rows[] = {
        {"https://veltrano.gg/descargas/ac/p.msi", "https://veltrano.gg", true},
        {"https://VELTRANO.gg:443/descargas/ac/p.msi", "https://veltrano.gg/", true},
        {"http://127.0.0.1:8787/descargas/ac/p.msi", "http://127.0.0.1:8787", true},
        {"http://veltrano.gg/descargas/ac/p.msi", "https://veltrano.gg", false},  // scheme
        {"https://cdn.example.com/p.msi", "https://veltrano.gg", false},          // another host
        {"https://veltrano.gg.example.com/p.msi", "https://veltrano.gg", false},
        {"https://veltrano.gg@example.com/p.msi", "https://veltrano.gg", false},
        {"https://veltrano.gg:8443/p.msi", "https://veltrano.gg", false},  // another port
        {"http://127.0.0.2:8787/p.msi", "http://127.0.0.1:8787", false},
        {"ftp://veltrano.gg/p.msi", "https://veltrano.gg", false},
        {"", "https://veltrano.gg", false},
    };
    for (const auto& r : rows) EXPECT_EQ(checkPackageURL(r.url, r.base).empty(), r.ok) << r.url;

    EXPECT_TRUE(developmentKeyTrusted("http://127.0.0.1:8787"));
    EXPECT_TRUE(developmentKeyTrusted("http://127.0.0.1:8787/"));
    for (const char* base :
         {"https://veltrano.gg", "http://localhost:8787", "https://127.0.0.1:8787", "http://[::1]:8787",
          "http://127.0.0.1.nip.io", "http://127.0.0.1.nip.io:8787", "http://127.0.0.1:8787#@evil",
          "http://127.0.0.1:8787@evil", "http://127.0.0.1:8787/x", "http://127.0.0.1:8787?x", "http://127.0.0.2:8787",
          "http://127.0.0.1:", "http://127.0.0.1", "http://127.0.0.1:99999", "http://127.0.0.1:08787",
          "HTTP://127.0.0.1:8787"})
        EXPECT_FALSE(developmentKeyTrusted(base)) << base;
    EXPECT_EQ(manifestURL("https://veltrano.gg/"), "https://veltrano.gg/descargas/ac/version.json");
    EXPECT_EQ(signatureURL("https://veltrano.gg"), "https://veltrano.gg/descargas/ac/version.json.sig");
    EXPECT_EQ(downloadPageURL("https://veltrano.gg/"), "https://veltrano.gg/descargas/ac/");
    EXPECT_EQ(downloadPageURL("http://127.0.0.1:8787"), "http://127.0.0.1:8787/descargas/ac/");
}

// The keys an updater trusts: the release key always; the development key only in a build
// configured for development (the test command's), and there only for http://127.0.0.1:<port>.
TEST(UpdateManifest, TrustedKeysOfThisBuild) {
    auto rel = parsePublicKey(releaseUpdateKey);
    auto dev = parsePublicKey(developmentUpdateKey);
    ASSERT_TRUE(rel && dev);
    EXPECT_EQ(realUpdaterSeam("https://veltrano.gg", "0.1.0").keys, std::vector<eccPublicKey>{*rel});
    EXPECT_EQ(realUpdaterSeam("http://localhost:8787", "0.1.0").keys, std::vector<eccPublicKey>{*rel});
    const auto local = realUpdaterSeam("http://127.0.0.1:8787", "0.1.0").keys;
    if (developmentBuild())
        EXPECT_EQ(local, (std::vector<eccPublicKey>{*rel, *dev}));
    else
        EXPECT_EQ(local, std::vector<eccPublicKey>{*rel});
}

}  // namespace
}  // namespace vt
