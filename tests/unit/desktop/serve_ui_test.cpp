// serveUI and newWebResponse against a fake environment of the test's own: the objects the
// web view would hand over, built on the same checked tables as the product's declarations.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "desktop/window/serve.hpp"
#include "desktop/window/serve_windows.hpp"
#include "desktop/ui_tree.hpp"

namespace vt {
namespace {

using namespace wv2;

// IUnknown of a fake that the test owns: counts references, never deletes itself.
template <class Fake, class I>
constexpr unknownSlots<I> fakeUnknown{[](I*, REFIID, void** out) -> HRESULT {
                                          *out = nullptr;
                                          // The fakes offer no second interface; the out pointer
                                          // is cleared first, as COM asks of a QueryInterface that
                                          // fails.
                                          return E_NOINTERFACE;
                                      },
                                      [](I* self) -> ULONG { return ++static_cast<Fake*>(self)->refs; },
                                      [](I* self) -> ULONG { return --static_cast<Fake*>(self)->refs; }};

// Records what the environment was asked to build. The count starts at 0, not 1, because the test
// holds no reference: what remains in refs is exactly what was handed out and not yet released.
struct fakeResponse : ICoreWebView2WebResourceResponse {
    static const unknownTable<ICoreWebView2WebResourceResponse> table;
    fakeResponse() { lpVtbl = &table; }
    ULONG refs = 0;
    int status = 0;
    std::wstring reason, headers;
    bool hasBody = false;
    std::string body;
};
// Defined after the struct, because the casts inside fakeUnknown need the complete type.
const unknownTable<ICoreWebView2WebResourceResponse> fakeResponse::table{
    fakeUnknown<fakeResponse, ICoreWebView2WebResourceResponse>};

// Stands in for the web view's environment. Its one response object is reused and filled in by
// create, while answer and nullResponse choose how the call fails.
struct fakeEnvironment : ICoreWebView2Environment {
    static HRESULT STDMETHODCALLTYPE create(ICoreWebView2Environment* self, IStream* content, int status,
                                            LPCWSTR reason, LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
        auto* env = static_cast<fakeEnvironment*>(self);
        ++env->calls;
        // A failing call touches neither the out pointer nor the response, so its count stays at
        // 0.
        if (FAILED(env->answer)) return env->answer;
        auto& r = env->response;
        r.status = status;
        r.reason = reason;
        r.headers = headers;
        // Tells a missing stream from an empty one, which the body text alone could not.
        r.hasBody = content != nullptr;
        r.body.clear();
        if (content) {
            // Larger files take several reads. The loop ends on a read that yields no bytes, since
            // a stream may report its end with a success code.
            char buf[4096];
            ULONG got = 0;
            while (SUCCEEDED(content->Read(buf, sizeof(buf), &got)) && got > 0) r.body.append(buf, got);
        }
        // Success with no object: the caller has to look at the pointer as well as the HRESULT.
        if (env->nullResponse) {
            *out = nullptr;
            return S_OK;
        }
        // This is the reference the caller receives and has to release.
        r.AddRef();
        *out = &r;
        return S_OK;
    }
    static const environmentTable table;
    fakeEnvironment() { lpVtbl = &table; }
    ULONG refs = 1;
    int calls = 0;
    HRESULT answer = S_OK;
    bool nullResponse = false;
    fakeResponse response;
};
// The entries follow the order of the slots in environmentTable. The one left null has no fake
// behind it, so the code tested here must not call it.
const environmentTable fakeEnvironment::table{fakeUnknown<fakeEnvironment, ICoreWebView2Environment>, nullptr, create};

struct fakeRequest : ICoreWebView2WebResourceRequest {
    static HRESULT STDMETHODCALLTYPE uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
        const std::wstring& u = static_cast<fakeRequest*>(self)->url;
        *out = static_cast<LPWSTR>(CoTaskMemAlloc((u.size() + 1) * sizeof(wchar_t)));
        wcscpy(*out, u.c_str());
        return S_OK;
    }
    static const resourceRequestTable table;
    explicit fakeRequest(std::wstring u) : url(std::move(u)) { lpVtbl = &table; }
    ULONG refs = 1;
    std::wstring url;
};
const resourceRequestTable fakeRequest::table{fakeUnknown<fakeRequest, ICoreWebView2WebResourceRequest>, uri};

// The event as serveUI sees it: it hands out the request and takes the response. The put member
// stays null until a response is accepted, which is how the tests tell an answered request from an
// unanswered one.
struct fakeArgs : ICoreWebView2WebResourceRequestedEventArgs {
    static HRESULT STDMETHODCALLTYPE request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                             ICoreWebView2WebResourceRequest** out) {
        auto* a = static_cast<fakeArgs*>(self);
        // Raises the request's count from 1 to 2; the tests check that it is back at 1 after
        // serveUI.
        a->req.AddRef();
        *out = &a->req;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE putResponse(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                 ICoreWebView2WebResourceResponse* r) {
        auto* a = static_cast<fakeArgs*>(self);
        // A refused response is neither referenced nor remembered, so whoever made it still has to
        // release it.
        if (FAILED(a->putAnswer)) return a->putAnswer;
        r->AddRef();  // the web view keeps its own reference
        a->put = r;
        return S_OK;
    }
    static const resourceRequestedArgsTable table;
    explicit fakeArgs(std::string url) : req(widen(url)) { lpVtbl = &table; }
    ULONG refs = 1;
    fakeRequest req;
    HRESULT putAnswer = S_OK;
    ICoreWebView2WebResourceResponse* put = nullptr;
};
// The slots follow the order of resourceRequestedArgsTable, and the null one has no fake behind
// it.
const resourceRequestedArgsTable fakeArgs::table{fakeUnknown<fakeArgs, ICoreWebView2WebResourceRequestedEventArgs>,
                                                 request, nullptr, putResponse};

// Collects the log lines for as long as it lives. The sink holds this object's address, so it must
// stay where it was made, and the destructor takes the sink away before lines is destroyed.
struct logCapture {
    std::vector<std::string> lines;
    logCapture() {
        setLogStderrSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~logCapture() { setLogStderrSink({}); }
};

std::string U(std::string_view rest) { return std::string(uiOrigin) + std::string(rest); }

TEST(serveUI, answersFromTheTreeThroughTheEnvironment) {
    struct row {
        const char* rest;
        int status;
        const char* reason;
        const char* type;
        const char* file;  // body, or null for none
    } rows[] = {
        {"", 200, "OK", "text/html; charset=utf-8", "ui/index.html"},
        {"icons/house.svg#x", 200, "OK", "image/svg+xml", "ui/icons/house.svg"},
        {"fonts/inter.woff2", 200, "OK", "font/woff2", "ui/fonts/inter.woff2"},
        {"img/nada.png", 404, "Not Found", "image/png", nullptr},
        {"nada", 404, "Not Found", "application/octet-stream", nullptr},
    };
    for (const auto& r : rows) {
        // Built anew for each row, so that counts and texts from one request cannot satisfy the
        // checks of the next.
        fakeEnvironment env;
        fakeArgs args(U(r.rest));
        logCapture log;
        serveUI(&env, &args);
        // Compares addresses: the response given to the event must be the very object the
        // environment made.
        ASSERT_EQ(args.put, &env.response) << r.rest;
        EXPECT_EQ(env.response.status, r.status) << r.rest;
        EXPECT_EQ(narrow(env.response.reason), r.reason) << r.rest;
        EXPECT_EQ(narrow(env.response.headers), std::string("Content-Type: ") + r.type + "\r\nCache-Control: no-store")
            << r.rest;
        if (r.file) {
            ASSERT_TRUE(env.response.hasBody) << r.rest;
            // The whole file is compared, so a stream that was cut short or began past its first
            // byte would fail.
            EXPECT_EQ(env.response.body, uiEmbedded.file(r.file)->text()) << r.rest;
        } else {
            // A 404 passes a null stream, not an empty one.
            EXPECT_FALSE(env.response.hasBody) << r.rest;
        }
        // Ours released: only the web view's reference is left, and the request's is back.
        EXPECT_EQ(env.response.refs, 1u) << r.rest;
        EXPECT_EQ(args.req.refs, 1u) << r.rest;
        EXPECT_TRUE(log.lines.empty()) << r.rest;
    }
}

TEST(serveUI, leavesOtherURLsUnanswered) {
    fakeEnvironment env;
    fakeArgs args("https://elsewhere.example/index.html");
    logCapture log;
    serveUI(&env, &args);
    // The URL is turned away before the environment is asked for anything.
    EXPECT_EQ(env.calls, 0);
    EXPECT_EQ(args.put, nullptr);
    EXPECT_TRUE(log.lines.empty());
}

TEST(serveUI, logsFailuresAndAnswersNothing) {
    // One row for each point of failure: create fails, create succeeds without an object, and the
    // event refuses the response. The message takes a Win32 code out of the HRESULT when there is
    // one: E_OUTOFMEMORY is 0x8007000E, so error 14, and E_INVALIDARG is 0x80070057, so error 87.
    // The null object is reported as 0x80004005, E_FAIL, which carries no such code and is shown
    // in full.
    struct row {
        HRESULT create;
        bool nullResponse;
        HRESULT put;
        const char* line;
    } rows[] = {
        {E_OUTOFMEMORY, false, S_OK, "WebView2: respuesta para app.css: memoria insuficiente (error 14)"},
        {S_OK, true, S_OK, "WebView2: respuesta para app.css: error del sistema (error 0x80004005)"},
        {S_OK, false, E_INVALIDARG, "WebView2: app.css: parámetro no válido (error 87)"},
    };
    for (const auto& r : rows) {
        fakeEnvironment env;
        env.answer = r.create;
        env.nullResponse = r.nullResponse;
        fakeArgs args(U("app.css"));
        args.putAnswer = r.put;
        logCapture log;
        serveUI(&env, &args);
        EXPECT_EQ(args.put, nullptr) << r.line;
        // The last row is the telling one: there the response was made and referenced, so it has
        // to be released although the event did not take it.
        EXPECT_EQ(env.response.refs, 0u) << r.line;
        ASSERT_EQ(log.lines.size(), 1u) << r.line;
        EXPECT_NE(log.lines[0].find(r.line), std::string::npos) << log.lines[0];
    }
}

TEST(serveUI, debugLogsEachURLOnceBeforeAnswering) {
    fakeEnvironment env;
    logCapture log;
    debugServe = true;
    // One file that exists and one that does not: the request is logged either way.
    for (const char* rest : {"app.js?v=1", "img/nada.png"}) {
        fakeArgs args(U(rest));
        serveUI(&env, &args);
    }
    // Switched off before the assertions, because a failing ASSERT returns at once and would leave
    // it on for later tests.
    debugServe = false;
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("ventana: pide " + U("app.js?v=1")), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[1].find("ventana: pide " + U("img/nada.png")), std::string::npos) << log.lines[1];
}

TEST(newWebResponse, refusesTextWithNUL) {
    fakeEnvironment env;
    const std::uint8_t body[] = {1, 2, 3};
    // The explicit length keeps the NUL inside the view. Passed on as a C string, the reason would
    // end after "O".
    EXPECT_FALSE(newWebResponse(&env, body, 200, std::string_view("O\0K", 3), "A: b").has_value());
    // A NUL in last place is refused as well; here the length of 5 counts it.
    EXPECT_FALSE(newWebResponse(&env, body, 200, "OK", std::string_view("A: b\0", 5)).has_value());
    // Both texts were turned down before the environment was called.
    EXPECT_EQ(env.calls, 0);
    auto ok = newWebResponse(&env, body, 200, "OK", "A: b");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(env.response.body, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(env.response.refs, 1u);  // the caller's one reference
}

}  // namespace
}  // namespace vt
