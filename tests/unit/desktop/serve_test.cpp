/*
 * Checks how a URL on the page's origin becomes an answer out of the embedded UI tree.
 * serveUIRequest drops the query and fragment, cleans the path, looks it up under ui/ and chooses
 * a content type from the extension; the tree, the path helpers and the type lookup are also
 * tested on their own. Two tests change state outside themselves: one the debug flag and the log
 * sink, the other content types under HKEY_LOCAL_MACHINE, which takes the right to write there.
 */
#include "desktop/window/serve.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "desktop/window/serve_windows.hpp"
#include "desktop/ui_tree.hpp"

namespace vt {
namespace {

// The rest of the URL is given without a leading slash, as in U("app.css").
std::string U(std::string_view rest) { return std::string(uiOrigin) + std::string(rest); }

TEST(uiEmbedded, holdsTheWholeTree) {
    // Exact totals, so adding or removing a page file means changing them together with the lists
    // below: 25 icons and 15 other files make 40. The root folder ui counts as one of the five
    // folders.
    EXPECT_EQ(uiEmbedded.fileCount(), 40u);
    EXPECT_EQ(uiEmbedded.folderCount(), 5u);
    std::set<std::string> folders;
    for (const auto& e : uiEmbedded.entries()) {
        if (e.folder)
            folders.insert(std::string(e.path));
        else
            EXPECT_FALSE(e.bytes.empty()) << e.path;
    }
    EXPECT_EQ(folders, (std::set<std::string>{"ui", "ui/fonts", "ui/i18n", "ui/icons", "ui/img"}));
    const char* icons[] = {"arrow-square-out", "camera",       "check",     "circle-notch", "copy",
                           "discord-logo",     "eye",          "file-text", "fingerprint",  "folder-open",
                           "game-controller",  "gear-six",     "globe",     "house",        "info",
                           "keyboard",         "link",         "plugs",     "power",        "question",
                           "scroll",           "shield-check", "warning",   "wifi-slash",   "x"};
    for (const char* i : icons) EXPECT_NE(uiEmbedded.file(std::string("ui/icons/") + i + ".svg"), nullptr) << i;
    for (const char* f :
         {"ui/index.html", "ui/app.css", "ui/app.js", "ui/fonts/inter.woff2", "ui/fonts/jetbrains-mono.woff2",
          "ui/img/vt.png", "ui/img/fondo-inicio.jpg", "ui/img/chitero-bloqueado.jpg", "ui/img/privacidad.png",
          "ui/img/vincular.png", "ui/img/protegido.png", "ui/img/sin-conexion.png", "ui/i18n/es-AR.json",
          "ui/i18n/pt-BR.json", "ui/i18n/en.json"}) {
        EXPECT_NE(uiEmbedded.file(f), nullptr) << f;
    }
}

// find gives both files and folders, while file gives null for a folder. A trailing slash is
// accepted, part of a name such as ui/im is no match, and paths have to start at ui.
TEST(uiEmbedded, findKnowsFolders) {
    ASSERT_NE(uiEmbedded.find("ui/img"), nullptr);
    EXPECT_TRUE(uiEmbedded.find("ui/img")->folder);
    EXPECT_TRUE(uiEmbedded.find("ui/icons/")->folder);
    EXPECT_EQ(uiEmbedded.file("ui/img"), nullptr);
    EXPECT_EQ(uiEmbedded.find("ui/im"), nullptr);
    EXPECT_EQ(uiEmbedded.find("img/vt.png"), nullptr);
    const auto* logo = uiEmbedded.file("ui/img/vt.png");
    ASSERT_NE(logo, nullptr);
    // The eight bytes of the PNG signature. They include a CR LF pair and a lone LF, so a file
    // embedded with its line endings converted would fail here.
    EXPECT_EQ(logo->text().substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(serveUIRequest, answers) {
    struct row {
        const char* rest;  // after the origin
        const char* path;  // tree path looked up
        int status;
        const char* type;
    };
    // The path is cleaned before the lookup, so ".." cannot climb above ui: "../../../img/vt.png"
    // finds ui/img/vt.png. An empty path means index.html, but ".." gives the folder ui itself and
    // so 404. A "?" after the "#" belongs to the fragment. The type follows the extension even
    // when nothing is found, and while file names depend on case, extensions do not: APP.CSS is a
    // 404 with the CSS type.
    const row rows[] = {
        {"", "ui/index.html", 200, "text/html; charset=utf-8"},
        {"?x=1", "ui/index.html", 200, "text/html; charset=utf-8"},
        {"#top", "ui/index.html", 200, "text/html; charset=utf-8"},
        {"index.html", "ui/index.html", 200, "text/html; charset=utf-8"},
        {"app.css", "ui/app.css", 200, "text/css; charset=utf-8"},
        {"app.js?v=2#f", "ui/app.js", 200, "text/javascript; charset=utf-8"},
        {"icons/house.svg#frag", "ui/icons/house.svg", 200, "image/svg+xml"},
        {"icons/house.svg#a?b", "ui/icons/house.svg", 200, "image/svg+xml"},
        {"fonts/inter.woff2", "ui/fonts/inter.woff2", 200, "font/woff2"},
        {"fonts/jetbrains-mono.woff2", "ui/fonts/jetbrains-mono.woff2", 200, "font/woff2"},
        {"img/fondo-inicio.jpg", "ui/img/fondo-inicio.jpg", 200, "image/jpeg"},
        {"i18n/pt-BR.json", "ui/i18n/pt-BR.json", 200, "application/octet-stream"},
        {"a/../img/vt.png", "ui/img/vt.png", 200, "image/png"},
        {"img//vt.png", "ui/img/vt.png", 200, "image/png"},
        {"./img/./vt.png", "ui/img/vt.png", 200, "image/png"},
        {"../../../img/vt.png", "ui/img/vt.png", 200, "image/png"},
        {"..%2fimg/vt.png", "ui/..%2fimg/vt.png", 404, "image/png"},  // escapes stay as they are
        {"img/vt%2epng", "ui/img/vt%2epng", 404, "application/octet-stream"},
        {"icons/", "ui/icons", 404, "application/octet-stream"},
        {"img", "ui/img", 404, "application/octet-stream"},
        {"..", "ui", 404, "application/octet-stream"},
        {"img/nada.png", "ui/img/nada.png", 404, "image/png"},
        {"nada", "ui/nada", 404, "application/octet-stream"},
        {"datos.json", "ui/datos.json", 404, "application/octet-stream"},
        {"img.d/vt", "ui/img.d/vt", 404, "application/octet-stream"},
        {"img/vt.png/..", "ui/img", 404, "application/octet-stream"},  // extension "." of the last segment
        {"APP.CSS", "ui/APP.CSS", 404, "text/css; charset=utf-8"},
    };
    for (const auto& r : rows) {
        auto a = serveUIRequest(U(r.rest));
        ASSERT_TRUE(a.has_value()) << r.rest;
        EXPECT_EQ(a->path, r.path) << r.rest;
        EXPECT_EQ(a->statusCode, r.status) << r.rest;
        EXPECT_EQ(a->found, r.status == 200) << r.rest;
        EXPECT_EQ(a->reason, r.status == 200 ? "OK" : "Not Found") << r.rest;
        EXPECT_EQ(a->contentType, r.type) << r.rest;
        // The header lines are joined by CR LF, with no line break after the last one.
        EXPECT_EQ(a->headers, std::string("Content-Type: ") + r.type + "\r\nCache-Control: no-store") << r.rest;
        if (r.status == 200) {
            const auto* f = uiEmbedded.file(r.path);
            ASSERT_NE(f, nullptr);
            // Comparing the pointers shows that the body is a view of the embedded bytes and not a
            // copy of them.
            EXPECT_EQ(a->body.data(), f->bytes.data()) << r.rest;
            EXPECT_EQ(a->body.size(), f->bytes.size()) << r.rest;
        } else {
            EXPECT_TRUE(a->body.empty()) << r.rest;
        }
    }
}

// Another origin gives no value at all, which keeps it apart from a 404 for a missing file. The
// match is on the exact text, stricter than onPageOrigin: the origin without its slash, or with
// capital letters, is left alone here.
TEST(serveUIRequest, leavesOtherOriginsAlone) {
    for (const char* url :
         {"https://app.veltrano.localhost", "http://app.veltrano.localhost/", "https://veltrano.gg/",
          "https://app.veltrano.localhost.evil/", "about:blank", "", "https://APP.veltrano.localhost/index.html"}) {
        EXPECT_FALSE(serveUIRequest(url).has_value()) << url;
    }
}

TEST(serveUIRequest, debugLogsEachURLOnce) {
    std::vector<std::string> lines;
    setLogStderrSink([&](std::string_view l) { lines.emplace_back(l); });
    (void)serveUIRequest(U("app.js?x"));
    EXPECT_TRUE(lines.empty());
    debugServe = true;
    (void)serveUIRequest(U("app.js?x"));
    (void)serveUIRequest("https://elsewhere.example/");
    // The flag and the sink are put back before the assertions, because a failed ASSERT leaves the
    // test at once and the sink would keep a reference to a vector that no longer exists.
    debugServe = false;
    setLogStderrSink({});
    // Two requests were made with the flag on, but the one for another origin leaves no line. The
    // logged URL keeps its query.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ventana: pide " + U("app.js?x")), std::string::npos) << lines[0];
}

// The types of the page's own extensions win over the lookup, whatever their case. For the rest
// its answer counts: a text type without a charset gets utf-8, so text/vtt becomes "text/vtt;
// charset=utf-8", and an empty answer is treated as none, which gives application/octet-stream.
TEST(contentTypeFor, pageKindsAreFixedAndThePlatformServesTheRest) {
    // A platform table that is wrong for every kind the page uses.
    contentTypeLookup wrong = [](std::string_view ext) -> std::optional<std::string> {
        if (ext == ".json") return "application/json";
        if (ext == ".vtt") return "text/vtt";  // no charset: one is added
        if (ext == ".bin") return "";          // registered but empty
        return "text/plain";
    };
    struct row {
        const char* ext;
        const char* want;
    } rows[] = {
        {".html", "text/html; charset=utf-8"},
        {".HTML", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".json", "application/json"},
        {".vtt", "text/vtt; charset=utf-8"},
        {".bin", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& r : rows) EXPECT_EQ(contentTypeFor(r.ext, &wrong), r.want) << r.ext;
    EXPECT_EQ(contentTypeFor(".json"), "application/octet-stream");  // no platform table at all
    auto a = serveUIRequest(U("app.css"), uiEmbedded, &wrong);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->headers, "Content-Type: text/css; charset=utf-8\r\nCache-Control: no-store");
}

// Sets (or, with nullopt, deletes) HKLM\Software\Classes\<ext> "Content Type" and
// gives back what was there, so the shared test prefix is left as found.
std::optional<std::wstring> setClassContentType(const std::wstring& ext, const std::optional<std::wstring>& v) {
    const std::wstring key = L"Software\\Classes\\" + ext;
    std::optional<std::wstring> old;
    wchar_t buf[256];
    // In bytes, not characters. RegGetValueW makes sure that a string it returns ends in a null,
    // so buf can be read as one.
    DWORD size = sizeof(buf);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, buf, &size) ==
        ERROR_SUCCESS)
        old = buf;
    if (v) {
        // The length is in bytes and includes the final null: for "text/plain" it is (10 + 1) * 2
        // = 22.
        EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Content Type", REG_SZ, v->c_str(),
                                  DWORD((v->size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    } else {
        // Deleting a value that was not there returns an error, which is no failure for this
        // helper.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Content Type");
    }
    return old;
}

TEST(contentTypeFor, misregisteredSystemTypesDoNotReachThePage) {
    // The real registry: .css registered as text/plain (the well-known trap) and a
    // type of our own for an extension the page does not use.
    auto oldCss = setClassContentType(L".css", std::wstring(L"text/plain"));
    auto oldVt = setClassContentType(L".vtx", std::wstring(L"application/x-vt"));
    EXPECT_EQ(registryContentType(".css").value_or(""), "text/plain");
    // Fetched once, yet it has to see every type written in the loop below, so the lookup must
    // read the registry at each call and not keep earlier answers.
    const auto& sys = systemContentTypes();
    EXPECT_EQ(contentTypeFor(".css", &sys), "text/css; charset=utf-8");
    EXPECT_EQ(contentTypeFor(".vtx", &sys), "application/x-vt");
    // A registered type that would add a header line, or that a header cannot carry, is none.
    const std::pair<std::wstring, std::string> bad[] = {
        {L"text/plain\r\nSet-Cookie: a=b", "application/octet-stream"},
        {L"image/x\nX-Frame-Options: deny", "application/octet-stream"},
        {L"application/x-vt\t", "application/octet-stream"},
        {L"text/pl\u00e1in", "application/octet-stream"},
        {std::wstring(201, L'a'), "application/octet-stream"},
        {L"application/x-ok; q=1", "application/x-ok; q=1"},
    };
    for (const auto& [type, want] : bad) {
        // The returned value is dropped on purpose: from the second row on it is just the type of
        // the row before, and the original is already in oldVt.
        setClassContentType(L".vtx", type);
        EXPECT_EQ(contentTypeFor(".vtx", &sys), want) << want;
    }
    // Made while .css is still registered as text/plain, so the restoring calls have to come after
    // it.
    auto a = serveUIRequest(U("app.css"), uiEmbedded, &sys);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->contentType, "text/css; charset=utf-8");
    setClassContentType(L".css", oldCss);
    setClassContentType(L".vtx", oldVt);

    // The lookup wants the extension with its dot, so "png" gives nothing, whatever is registered
    // for .png.
    EXPECT_FALSE(registryContentType("").has_value());
    EXPECT_FALSE(registryContentType("png").has_value());
    EXPECT_FALSE(registryContentType(".no-such-extension-vt").has_value());
}

// extensionOf looks at the last segment alone and keeps the dot, so "a.b/c" has no extension and
// ".hidden" is all extension. cleanPath gives an absolute path without empty or "." segments or a
// trailing slash, and stops ".." at the root: in "a//b/./c/../d/" the ".." removes c, which leaves
// /a/b/d. Three dots are an ordinary name.
TEST(paths, extensionAndClean) {
    EXPECT_EQ(extensionOf("img/vt.png"), ".png");
    EXPECT_EQ(extensionOf("a.b/c"), "");
    EXPECT_EQ(extensionOf("icons/"), "");
    EXPECT_EQ(extensionOf(".hidden"), ".hidden");
    EXPECT_EQ(extensionOf("x.tar.gz"), ".gz");
    EXPECT_EQ(cleanPath(""), "/");
    EXPECT_EQ(cleanPath("a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(cleanPath("../../x"), "/x");
    EXPECT_EQ(cleanPath("a/.."), "/");
    EXPECT_EQ(cleanPath("..."), "/...");
}

}  // namespace
}  // namespace vt
