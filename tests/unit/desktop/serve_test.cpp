#include "desktop/serve.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "desktop/serve_windows.hpp"
#include "desktop/ui_tree.hpp"

namespace vt {
namespace {

std::string U(std::string_view rest) { return std::string(uiOrigin) + std::string(rest); }

TEST(uiEmbedded, holdsTheWholeTree) {
    EXPECT_EQ(uiEmbedded.fileCount(), 37u);
    EXPECT_EQ(uiEmbedded.folderCount(), 4u);
    std::set<std::string> folders;
    for (const auto& e : uiEmbedded.entries()) {
        if (e.folder)
            folders.insert(std::string(e.path));
        else
            EXPECT_FALSE(e.bytes.empty()) << e.path;
    }
    EXPECT_EQ(folders, (std::set<std::string>{"ui", "ui/fonts", "ui/icons", "ui/img"}));
    const char* icons[] = {"arrow-square-out", "camera",       "check",     "circle-notch", "copy",
                           "discord-logo",     "eye",          "file-text", "fingerprint",  "folder-open",
                           "game-controller",  "gear-six",     "globe",     "house",        "info",
                           "keyboard",         "link",         "plugs",     "power",        "question",
                           "scroll",           "shield-check", "warning",   "wifi-slash",   "x"};
    for (const char* i : icons) EXPECT_NE(uiEmbedded.file(std::string("ui/icons/") + i + ".svg"), nullptr) << i;
    for (const char* f :
         {"ui/index.html", "ui/app.css", "ui/app.js", "ui/fonts/inter.woff2", "ui/fonts/jetbrains-mono.woff2",
          "ui/img/vt.png", "ui/img/fondo-inicio.jpg", "ui/img/chitero-bloqueado.jpg", "ui/img/privacidad.png",
          "ui/img/vincular.png", "ui/img/protegido.png", "ui/img/sin-conexion.png"}) {
        EXPECT_NE(uiEmbedded.file(f), nullptr) << f;
    }
}

TEST(uiEmbedded, findKnowsFolders) {
    ASSERT_NE(uiEmbedded.find("ui/img"), nullptr);
    EXPECT_TRUE(uiEmbedded.find("ui/img")->folder);
    EXPECT_TRUE(uiEmbedded.find("ui/icons/")->folder);
    EXPECT_EQ(uiEmbedded.file("ui/img"), nullptr);
    EXPECT_EQ(uiEmbedded.find("ui/im"), nullptr);
    EXPECT_EQ(uiEmbedded.find("img/vt.png"), nullptr);
    const auto* logo = uiEmbedded.file("ui/img/vt.png");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->text().substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(serveUIRequest, answers) {
    struct row {
        const char* rest;  // after the origin
        const char* path;  // tree path looked up
        int status;
        const char* type;
    };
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
        EXPECT_EQ(a->headers, std::string("Content-Type: ") + r.type + "\r\nCache-Control: no-store") << r.rest;
        if (r.status == 200) {
            const auto* f = uiEmbedded.file(r.path);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(a->body.data(), f->bytes.data()) << r.rest;
            EXPECT_EQ(a->body.size(), f->bytes.size()) << r.rest;
        } else {
            EXPECT_TRUE(a->body.empty()) << r.rest;
        }
    }
}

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
    debugServe = false;
    setLogStderrSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ventana: pide " + U("app.js?x")), std::string::npos) << lines[0];
}

TEST(contentTypeFor, platformTableReplacesAllButSvgAndWoff2) {
    contentTypeLookup fake = [](std::string_view ext) -> std::optional<std::string> {
        if (ext == ".svg" || ext == ".woff2") return "application/x-wrong";
        if (ext == ".js") return "application/javascript";
        if (ext == ".css") return "text/css";  // no charset: one is added
        if (ext == ".json") return "application/json";
        if (ext == ".png") return "";  // registered but empty: the standard type
        return std::nullopt;
    };
    EXPECT_EQ(contentTypeFor(".svg", &fake), "image/svg+xml");
    EXPECT_EQ(contentTypeFor(".woff2", &fake), "font/woff2");
    EXPECT_EQ(contentTypeFor(".js", &fake), "application/javascript");
    EXPECT_EQ(contentTypeFor(".css", &fake), "text/css; charset=utf-8");
    EXPECT_EQ(contentTypeFor(".json", &fake), "application/json");
    EXPECT_EQ(contentTypeFor(".png", &fake), "image/png");
    EXPECT_EQ(contentTypeFor(".html", &fake), "text/html; charset=utf-8");
    EXPECT_EQ(contentTypeFor("", &fake), "application/octet-stream");
    auto a = serveUIRequest(U("fonts/inter.woff2"), uiEmbedded, &fake);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->contentType, "font/woff2");
}

TEST(contentTypeFor, systemRegistry) {
    // Under Wine the registry has no .woff2 type and a few standard ones;
    // whatever the system says, the fixed types hold and every answer is a
    // plausible MIME type.
    const auto& sys = systemContentTypes();
    EXPECT_EQ(contentTypeFor(".svg", &sys), "image/svg+xml");
    EXPECT_EQ(contentTypeFor(".woff2", &sys), "font/woff2");
    for (const char* ext : {".html", ".css", ".js", ".png", ".jpg"}) {
        auto t = contentTypeFor(ext, &sys);
        EXPECT_NE(t.find('/'), std::string::npos) << ext << " " << t;
        if (auto r = registryContentType(ext)) std::printf("  sistema %s -> %s\n", ext, r->c_str());
    }
    EXPECT_FALSE(registryContentType("").has_value());
    EXPECT_FALSE(registryContentType("png").has_value());
    EXPECT_FALSE(registryContentType(".no-such-extension-vt").has_value());
}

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
