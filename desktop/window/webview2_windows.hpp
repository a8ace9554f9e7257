#pragma once
// Our own declarations of the WebView2 COM interfaces, limited to the slots the window host
// calls, and the lookup of the installed runtime.
//
// Each interface is declared the way C bindings of COM declare it: an object whose first
// word points to a table of function pointers. The tables list every slot up to the last one
// we call; slots we never call are untyped gaps. Every called slot's position is checked at
// compile time (VT_WV2_SLOT), so a gap of the wrong width cannot build.
//
// All objects are single-threaded: they are created, called and released on the window
// thread, which has initialised COM as a single-threaded apartment.
#include <windows.h>

#include <objidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "base/com_windows.hpp"
#include "base/error.hpp"

namespace vt::wv2 {

using Microsoft::WRL::ComPtr;

// The three IUnknown entries every table starts with; `I` is the interface the table
// belongs to.
template <class I>
struct unknownSlots {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(I*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(I*);
    ULONG(STDMETHODCALLTYPE* Release)(I*);
};

// An interface pointer's target: one pointer to its table. The member functions make it
// usable with ComPtr.
template <class I, class Table>
struct comInterface {
    const Table* lpVtbl;

    HRESULT QueryInterface(REFIID iid, void** out) { return lpVtbl->unknown.QueryInterface(self(), iid, out); }
    ULONG AddRef() { return lpVtbl->unknown.AddRef(self()); }
    ULONG Release() { return lpVtbl->unknown.Release(self()); }
    I* self() { return static_cast<I*>(this); }
};

// A slot must lie at its fixed position in the table (0, 1, 2 are IUnknown's).
#define VT_WV2_SLOT(table, member, n) \
    static_assert(offsetof(table, member) == (n) * sizeof(void*), #table "::" #member " is not at slot " #n)

// A slot the host never calls.
using slotGap = void*;

struct ICoreWebView2;
struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;

// The handlers we implement share one shape: IUnknown and Invoke(A, B) at slot 3.
template <class I, class A, class B>
struct handlerTable {
    unknownSlots<I> unknown;
    HRESULT(STDMETHODCALLTYPE* Invoke)(I*, A, B);
};

template <class I, class A, class B>
struct handlerInterface : comInterface<I, handlerTable<I, A, B>> {
    using argA = A;
    using argB = B;
};

#define VT_WV2_HANDLER(name, A, B)                 \
    struct name : handlerInterface<name, A, B> {}; \
    using name##Table = handlerTable<name, A, B>;  \
    VT_WV2_SLOT(name##Table, Invoke, 3)

VT_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*);
VT_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*);
VT_WV2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR);
VT_WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*);
VT_WV2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
               ICoreWebView2NavigationCompletedEventArgs*);
VT_WV2_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*);
VT_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2WebResourceRequestedEventArgs*);
// Serves both NavigationStarting (the top document) and FrameNavigationStarting (a frame).
VT_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*);
VT_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*);

// One signed 64-bit value (add_* hands it out; we never remove handlers).
struct eventToken {
    INT64 value;
};
static_assert(sizeof(eventToken) == 8);

// Four bytes in memory order A, R, G, B; passed by value.
struct color {
    BYTE A, R, G, B;
};
static_assert(sizeof(color) == 4);

inline constexpr int webResourceContextAll = 0;
inline constexpr int moveFocusProgrammatic = 0;
// The web error status of a navigation that a NavigationStarting handler cancelled.
inline constexpr int webErrorStatusOperationCanceled = 14;

struct environmentTable {
    unknownSlots<ICoreWebView2Environment> unknown;
    HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
    (ICoreWebView2Environment*, HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*);
    HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
    (ICoreWebView2Environment*, IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
     ICoreWebView2WebResourceResponse** response);
};
VT_WV2_SLOT(environmentTable, CreateCoreWebView2Controller, 3);
VT_WV2_SLOT(environmentTable, CreateWebResourceResponse, 4);
struct ICoreWebView2Environment : comInterface<ICoreWebView2Environment, environmentTable> {
    HRESULT CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
        return lpVtbl->CreateCoreWebView2Controller(this, parent, h);
    }
    HRESULT CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                                      ICoreWebView2WebResourceResponse** response) {
        return lpVtbl->CreateWebResourceResponse(this, content, statusCode, reasonPhrase, headers, response);
    }
};

struct controllerTable {
    unknownSlots<ICoreWebView2Controller> unknown;
    slotGap gap3to5[3];
    HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT bounds);
    slotGap gap7to11[5];
    HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller*, int reason);
    slotGap gap13to22[10];
    HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller*);
    HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller*);
    HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2** coreWebView2);
};
VT_WV2_SLOT(controllerTable, put_Bounds, 6);
VT_WV2_SLOT(controllerTable, MoveFocus, 12);
VT_WV2_SLOT(controllerTable, NotifyParentWindowPositionChanged, 23);
VT_WV2_SLOT(controllerTable, Close, 24);
VT_WV2_SLOT(controllerTable, get_CoreWebView2, 25);
struct ICoreWebView2Controller : comInterface<ICoreWebView2Controller, controllerTable> {
    HRESULT put_Bounds(RECT bounds) { return lpVtbl->put_Bounds(this, bounds); }
    HRESULT MoveFocus(int reason) { return lpVtbl->MoveFocus(this, reason); }
    HRESULT NotifyParentWindowPositionChanged() { return lpVtbl->NotifyParentWindowPositionChanged(this); }
    HRESULT get_CoreWebView2(ICoreWebView2** out) { return lpVtbl->get_CoreWebView2(this, out); }
};

struct ICoreWebView2Controller2;
struct controller2Table {
    unknownSlots<ICoreWebView2Controller2> unknown;
    slotGap gap3to26[24];
    HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)(ICoreWebView2Controller2*, color backgroundColor);
};
VT_WV2_SLOT(controller2Table, put_DefaultBackgroundColor, 27);
struct ICoreWebView2Controller2 : comInterface<ICoreWebView2Controller2, controller2Table> {
    HRESULT put_DefaultBackgroundColor(color c) { return lpVtbl->put_DefaultBackgroundColor(this, c); }
};

// Controller3 (runtime 1.0.774) and Controller4 (runtime 100.0.1185.39) extend the chain;
// an older runtime answers E_NOINTERFACE for them.
struct ICoreWebView2Controller4;
struct controller4Table {
    unknownSlots<ICoreWebView2Controller4> unknown;
    slotGap gap3to36[34];
    // Whether objects dragged from outside (files, links) may be dropped into the web view,
    // which navigates it. TRUE by default.
    HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(ICoreWebView2Controller4*, BOOL allow);
};
VT_WV2_SLOT(controller4Table, put_AllowExternalDrop, 37);
struct ICoreWebView2Controller4 : comInterface<ICoreWebView2Controller4, controller4Table> {
    HRESULT put_AllowExternalDrop(BOOL allow) { return lpVtbl->put_AllowExternalDrop(this, allow); }
};

struct webViewTable {
    unknownSlots<ICoreWebView2> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2*, ICoreWebView2Settings** settings);
    slotGap gap4;
    HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR uri);
    slotGap gap6;
    // The handlers run before the navigation goes on and may cancel it.
    HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
    (ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler*, eventToken*);
    slotGap gap8to14[7];
    HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)
    (ICoreWebView2*, ICoreWebView2NavigationCompletedEventHandler*, eventToken*);
    slotGap gap16;
    HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)
    (ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler*, eventToken*);
    slotGap gap18to24[7];
    HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler*, eventToken*);
    slotGap gap26to28[3];
    HRESULT(STDMETHODCALLTYPE* ExecuteScript)
    (ICoreWebView2*, LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler*);
    slotGap gap30;
    HRESULT(STDMETHODCALLTYPE* Reload)(ICoreWebView2*);
    slotGap gap32to33[2];
    HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
    (ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler*, eventToken*);
    slotGap gap35to43[9];
    HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
    (ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler*, eventToken*);
    slotGap gap45to54[10];
    HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
    (ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler*, eventToken*);
    slotGap gap56;
    HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)(ICoreWebView2*, LPCWSTR uri, int resourceContext);
};
VT_WV2_SLOT(webViewTable, get_Settings, 3);
VT_WV2_SLOT(webViewTable, Navigate, 5);
VT_WV2_SLOT(webViewTable, add_NavigationStarting, 7);
VT_WV2_SLOT(webViewTable, add_NavigationCompleted, 15);
VT_WV2_SLOT(webViewTable, add_FrameNavigationStarting, 17);
VT_WV2_SLOT(webViewTable, add_ProcessFailed, 25);
VT_WV2_SLOT(webViewTable, ExecuteScript, 29);
VT_WV2_SLOT(webViewTable, Reload, 31);
VT_WV2_SLOT(webViewTable, add_WebMessageReceived, 34);
VT_WV2_SLOT(webViewTable, add_NewWindowRequested, 44);
VT_WV2_SLOT(webViewTable, add_WebResourceRequested, 55);
VT_WV2_SLOT(webViewTable, AddWebResourceRequestedFilter, 57);
struct ICoreWebView2 : comInterface<ICoreWebView2, webViewTable> {
    HRESULT get_Settings(ICoreWebView2Settings** out) { return lpVtbl->get_Settings(this, out); }
    HRESULT Navigate(LPCWSTR uri) { return lpVtbl->Navigate(this, uri); }
    HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, eventToken* t) {
        return lpVtbl->add_NavigationStarting(this, h, t);
    }
    HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h, eventToken* t) {
        return lpVtbl->add_NavigationCompleted(this, h, t);
    }
    HRESULT add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, eventToken* t) {
        return lpVtbl->add_FrameNavigationStarting(this, h, t);
    }
    HRESULT add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, eventToken* t) {
        return lpVtbl->add_ProcessFailed(this, h, t);
    }
    HRESULT ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* h) {
        return lpVtbl->ExecuteScript(this, javaScript, h);
    }
    HRESULT Reload() { return lpVtbl->Reload(this); }
    HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, eventToken* t) {
        return lpVtbl->add_WebMessageReceived(this, h, t);
    }
    HRESULT add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, eventToken* t) {
        return lpVtbl->add_NewWindowRequested(this, h, t);
    }
    HRESULT add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, eventToken* t) {
        return lpVtbl->add_WebResourceRequested(this, h, t);
    }
    HRESULT AddWebResourceRequestedFilter(LPCWSTR uri, int resourceContext) {
        return lpVtbl->AddWebResourceRequestedFilter(this, uri, resourceContext);
    }
};

// Every settings property is a 32-bit BOOL put by value.
struct settingsTable {
    unknownSlots<ICoreWebView2Settings> unknown;
    slotGap gap3to9[7];
    HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(ICoreWebView2Settings*, BOOL);
    slotGap gap11;
    HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings*, BOOL);
    slotGap gap13;
    HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings*, BOOL);
    slotGap gap15;
    HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(ICoreWebView2Settings*, BOOL);
    slotGap gap17;
    HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(ICoreWebView2Settings*, BOOL);
};
VT_WV2_SLOT(settingsTable, put_IsStatusBarEnabled, 10);
VT_WV2_SLOT(settingsTable, put_AreDevToolsEnabled, 12);
VT_WV2_SLOT(settingsTable, put_AreDefaultContextMenusEnabled, 14);
VT_WV2_SLOT(settingsTable, put_AreHostObjectsAllowed, 16);
VT_WV2_SLOT(settingsTable, put_IsZoomControlEnabled, 18);
struct ICoreWebView2Settings : comInterface<ICoreWebView2Settings, settingsTable> {
    HRESULT put_IsStatusBarEnabled(BOOL v) { return lpVtbl->put_IsStatusBarEnabled(this, v); }
    HRESULT put_AreDevToolsEnabled(BOOL v) { return lpVtbl->put_AreDevToolsEnabled(this, v); }
    HRESULT put_AreDefaultContextMenusEnabled(BOOL v) { return lpVtbl->put_AreDefaultContextMenusEnabled(this, v); }
    HRESULT put_AreHostObjectsAllowed(BOOL v) { return lpVtbl->put_AreHostObjectsAllowed(this, v); }
    HRESULT put_IsZoomControlEnabled(BOOL v) { return lpVtbl->put_IsZoomControlEnabled(this, v); }
};

struct ICoreWebView2Settings3;
struct settings3Table {
    unknownSlots<ICoreWebView2Settings3> unknown;
    slotGap gap3to23[21];
    HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(ICoreWebView2Settings3*, BOOL);
};
VT_WV2_SLOT(settings3Table, put_AreBrowserAcceleratorKeysEnabled, 24);
struct ICoreWebView2Settings3 : comInterface<ICoreWebView2Settings3, settings3Table> {
    HRESULT put_AreBrowserAcceleratorKeysEnabled(BOOL v) {
        return lpVtbl->put_AreBrowserAcceleratorKeysEnabled(this, v);
    }
};

struct ICoreWebView2Settings6;
struct settings6Table {
    unknownSlots<ICoreWebView2Settings6> unknown;
    slotGap gap3to31[29];
    HRESULT(STDMETHODCALLTYPE* put_IsSwipeNavigationEnabled)(ICoreWebView2Settings6*, BOOL);
};
VT_WV2_SLOT(settings6Table, put_IsSwipeNavigationEnabled, 32);
struct ICoreWebView2Settings6 : comInterface<ICoreWebView2Settings6, settings6Table> {
    HRESULT put_IsSwipeNavigationEnabled(BOOL v) { return lpVtbl->put_IsSwipeNavigationEnabled(this, v); }
};

struct webMessageArgsTable {
    unknownSlots<ICoreWebView2WebMessageReceivedEventArgs> unknown;
    // The URI of the document that posted the message. Free with CoTaskMemFree.
    HRESULT(STDMETHODCALLTYPE* get_Source)(ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* source);
    slotGap gap4;
    // The text the page posted as a string; E_INVALIDARG for any other value. Free with
    // CoTaskMemFree.
    HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* value);
};
VT_WV2_SLOT(webMessageArgsTable, get_Source, 3);
VT_WV2_SLOT(webMessageArgsTable, TryGetWebMessageAsString, 5);
struct ICoreWebView2WebMessageReceivedEventArgs
    : comInterface<ICoreWebView2WebMessageReceivedEventArgs, webMessageArgsTable> {
    HRESULT get_Source(LPWSTR* source) { return lpVtbl->get_Source(this, source); }
    HRESULT TryGetWebMessageAsString(LPWSTR* value) { return lpVtbl->TryGetWebMessageAsString(this, value); }
};

struct navigationCompletedArgsTable {
    unknownSlots<ICoreWebView2NavigationCompletedEventArgs> unknown;
    slotGap gap3;
    HRESULT(STDMETHODCALLTYPE* get_WebErrorStatus)(ICoreWebView2NavigationCompletedEventArgs*, int* status);
};
VT_WV2_SLOT(navigationCompletedArgsTable, get_WebErrorStatus, 4);
struct ICoreWebView2NavigationCompletedEventArgs
    : comInterface<ICoreWebView2NavigationCompletedEventArgs, navigationCompletedArgsTable> {
    HRESULT get_WebErrorStatus(int* status) { return lpVtbl->get_WebErrorStatus(this, status); }
};

struct navigationStartingArgsTable {
    unknownSlots<ICoreWebView2NavigationStartingEventArgs> unknown;
    // Free with CoTaskMemFree.
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs*, LPWSTR* uri);
    slotGap gap4to7[4];
    HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL cancel);
};
VT_WV2_SLOT(navigationStartingArgsTable, get_Uri, 3);
VT_WV2_SLOT(navigationStartingArgsTable, put_Cancel, 8);
struct ICoreWebView2NavigationStartingEventArgs
    : comInterface<ICoreWebView2NavigationStartingEventArgs, navigationStartingArgsTable> {
    HRESULT get_Uri(LPWSTR* uri) { return lpVtbl->get_Uri(this, uri); }
    HRESULT put_Cancel(BOOL cancel) { return lpVtbl->put_Cancel(this, cancel); }
};

struct newWindowArgsTable {
    unknownSlots<ICoreWebView2NewWindowRequestedEventArgs> unknown;
    // Free with CoTaskMemFree.
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs*, LPWSTR* uri);
    slotGap gap4to5[2];
    // TRUE with no new window set: the runtime opens no window.
    HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL handled);
};
VT_WV2_SLOT(newWindowArgsTable, get_Uri, 3);
VT_WV2_SLOT(newWindowArgsTable, put_Handled, 6);
struct ICoreWebView2NewWindowRequestedEventArgs
    : comInterface<ICoreWebView2NewWindowRequestedEventArgs, newWindowArgsTable> {
    HRESULT get_Uri(LPWSTR* uri) { return lpVtbl->get_Uri(this, uri); }
    HRESULT put_Handled(BOOL handled) { return lpVtbl->put_Handled(this, handled); }
};

// Interfaces the host only passes on or releases.
template <class I>
struct unknownTable {
    unknownSlots<I> unknown;
};

// COREWEBVIEW2_PROCESS_FAILED_KIND values the host acts on.
inline constexpr int processFailedBrowserExited = 0;
inline constexpr int processFailedRenderExited = 1;
inline constexpr int processFailedRenderUnresponsive = 2;

struct processFailedArgsTable {
    unknownSlots<ICoreWebView2ProcessFailedEventArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ICoreWebView2ProcessFailedEventArgs*, int* kind);
};
VT_WV2_SLOT(processFailedArgsTable, get_ProcessFailedKind, 3);
struct ICoreWebView2ProcessFailedEventArgs : comInterface<ICoreWebView2ProcessFailedEventArgs, processFailedArgsTable> {
    HRESULT get_ProcessFailedKind(int* kind) { return lpVtbl->get_ProcessFailedKind(this, kind); }
};
struct ICoreWebView2WebResourceResponse
    : comInterface<ICoreWebView2WebResourceResponse, unknownTable<ICoreWebView2WebResourceResponse>> {};

struct resourceRequestedArgsTable {
    unknownSlots<ICoreWebView2WebResourceRequestedEventArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Request)
    (ICoreWebView2WebResourceRequestedEventArgs*, ICoreWebView2WebResourceRequest** request);
    slotGap gap4;
    // The web view takes its own reference.
    HRESULT(STDMETHODCALLTYPE* put_Response)
    (ICoreWebView2WebResourceRequestedEventArgs*, ICoreWebView2WebResourceResponse* response);
};
VT_WV2_SLOT(resourceRequestedArgsTable, get_Request, 3);
VT_WV2_SLOT(resourceRequestedArgsTable, put_Response, 5);
struct ICoreWebView2WebResourceRequestedEventArgs
    : comInterface<ICoreWebView2WebResourceRequestedEventArgs, resourceRequestedArgsTable> {
    HRESULT get_Request(ICoreWebView2WebResourceRequest** out) { return lpVtbl->get_Request(this, out); }
    HRESULT put_Response(ICoreWebView2WebResourceResponse* r) { return lpVtbl->put_Response(this, r); }
};

struct resourceRequestTable {
    unknownSlots<ICoreWebView2WebResourceRequest> unknown;
    // Free with CoTaskMemFree.
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest*, LPWSTR* uri);
};
VT_WV2_SLOT(resourceRequestTable, get_Uri, 3);
struct ICoreWebView2WebResourceRequest : comInterface<ICoreWebView2WebResourceRequest, resourceRequestTable> {
    HRESULT get_Uri(LPWSTR* uri) { return lpVtbl->get_Uri(this, uri); }
};

// The one implementation of every handler interface: a reference-counted object whose
// Invoke calls `fn`. No exception leaves Invoke (a throwing `fn` is logged and answered
// with S_OK, as the runtime expects from handlers).
template <class I>
class handler final : public I {
public:
    using fn = std::function<HRESULT(typename I::argA, typename I::argB)>;

    // A new handler; the result holds the only reference.
    [[nodiscard]] static ComPtr<I> make(fn f) {
        ComPtr<I> p;
        *p.GetAddressOf() = new handler(std::move(f));  // ComPtr::Attach of mingw adds a reference
        return p;
    }

private:
    explicit handler(fn f) : fn_(std::move(f)) { this->lpVtbl = &table; }

    static handler* from(I* self) { return static_cast<handler*>(self); }
    static HRESULT STDMETHODCALLTYPE queryInterface(I* self, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(I))) {
            *out = self;
            addRef(self);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE addRef(I* self) { return ++from(self)->refs_; }
    static ULONG STDMETHODCALLTYPE release(I* self) {
        const ULONG left = --from(self)->refs_;
        if (left == 0) delete from(self);
        return left;
    }
    static HRESULT STDMETHODCALLTYPE invoke(I* self, typename I::argA a, typename I::argB b);

    static constexpr handlerTable<I, typename I::argA, typename I::argB> table{{queryInterface, addRef, release},
                                                                               invoke};
    std::atomic<ULONG> refs_{1};
    fn fn_;
};

// Logs "WebView2: error interno: ..." for an exception that reached a handler.
void logHandlerException(const char* what) noexcept;

template <class I>
HRESULT STDMETHODCALLTYPE handler<I>::invoke(I* self, typename I::argA a, typename I::argB b) {
    try {
        return from(self)->fn_(a, b);
    } catch (const std::exception& e) {
        logHandlerException(e.what());
    } catch (...) {
        logHandlerException("excepción desconocida");
    }
    return S_OK;
}

using vt::coString;

// An HRESULT as an error value: the Win32 description for codes of the Win32 facility,
// the code in hexadecimal otherwise.
[[nodiscard]] error hresultError(HRESULT hr);
// The same with a context before the description ("context: description").
[[nodiscard]] error hresultError(const std::string& context, HRESULT hr);

// The installed runtime as the program found it.
struct runtime {
    enum class kind { loader, installed };
    kind from = kind::loader;
    std::wstring version;  // never empty
    std::wstring dll;      // full path of WebView2Loader.dll or of the runtime's client DLL
};

// The runtime, in this order: a WebView2Loader.dll beside the executable (loaded by its full
// path, never through the search path) and its version lookup; otherwise the installed
// runtime named by the EBWebView registry value (machine, then user) with its client DLL.
// The error says why neither gave a version. Any thread; loads no DLL of the runtime itself.
[[nodiscard]] result<runtime> findRuntime();

// Starts creating an environment with `userDataFolder` through `rt`; the environment (or
// the failure) arrives in `done` on this thread while it pumps messages. Loads the DLL on
// first use and keeps it for the life of the process. Window thread (COM initialised as
// STA).
[[nodiscard]] error createEnvironment(const runtime& rt, const std::wstring& userDataFolder,
                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace vt::wv2

// __uuidof for our interfaces (QueryInterface of the numbered ones, and our handlers' own
// QueryInterface answers).
__CRT_UUID_DECL(vt::wv2::ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1,
                0xfc)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6,
                0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81,
                0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33,
                0x4f)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e,
                0xab)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2Controller4, 0x97d418d5, 0xa426, 0x4e49, 0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d,
                0x9e)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f,
                0x00)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e,
                0xba)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2Settings6, 0x11cb3acd, 0x9bc8, 0x43b8, 0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f,
                0x87)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71,
                0x12, 0xf4, 0xc4, 0xcc)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89,
                0x8e, 0xa0, 0x1e, 0xcb, 0xd2)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5,
                0x42, 0xef, 0xf8, 0x49)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00,
                0x6e, 0x05, 0x33, 0xfe, 0x1c)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc,
                0x2e, 0x5b, 0xc7, 0xf1)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7,
                0x63, 0x41, 0xd2, 0x5d, 0x71)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe,
                0x79, 0x56, 0xf5, 0x7a)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46,
                0xce, 0xa6, 0xa5)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7,
                0x5a, 0xae, 0xc9)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8,
                0x88, 0x1f, 0xbd, 0x76, 0xe3)
__CRT_UUID_DECL(vt::wv2::ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d,
                0x3f, 0xa7, 0xab, 0x56, 0x51)
