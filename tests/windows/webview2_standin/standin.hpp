// A stand-in WebView2Loader.dll for the Windows tests: the SDK's own COM interfaces, implemented
// just far enough to drive the real program under Wine, where there is no WebView2 runtime. It
// plays a step script (CORVANTA_WV2_STANDIN_SCRIPT) against the program and writes every call it
// receives as one JSON object per line (CORVANTA_WV2_STANDIN_LOG), which the tests read.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/wv2_com.hpp"

namespace standin {

// ---- The record ----
void record(const nlohmann::json& entry);
std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
std::string hex(HRESULT code);
// A copy the caller frees with CoTaskMemFree, as the SDK's LPWSTR out-parameters are.
HRESULT out_string(std::string_view text, LPWSTR* out);

// The runtime answers only on the thread that created the environment; so does the stand-in, and a
// call from any other thread is recorded as "wrong-thread" and refused with RPC_E_WRONG_THREAD.
void set_ui_thread();
bool on_ui_thread();
// Records the call ("call"); false after recording "wrong-thread".
bool enter(std::string_view name, nlohmann::json details = nlohmann::json::object());
// Records "notimpl" and returns E_NOTIMPL.
HRESULT not_implemented(std::string_view name);

// ---- Work on the UI thread (through a message-only window, so it runs inside the program's loop) ----
void start_queue();
void post(std::function<void()> work);
void after(unsigned milliseconds, std::function<void()> work);

// ---- Live objects, counted per kind and reported when the process ends ----
enum class Kind { Environment, Controller, WebView, Settings, Response, Other, Count };
void count_object(Kind kind, int change);
// Host handlers the stand-in still holds (event handlers and pending completion handlers).
extern std::atomic<long> g_handlers_held;

// The stand-in's own references are held as the program holds its own: in its ComPtr.
template <class T>
using Ref = corvanta::shell::wv2::ComPtr<T>;

// Releases a host object the stand-in held and records how many references the host still has:
// 0 means the host's object is gone.
void release_host_object(IUnknown* object, std::string_view what);
// Calls a completion handler, then lets it go from the message loop, as the runtime does: by then
// the program has stopped waiting and dropped its own reference.
template <class Handler, class... Args>
void complete(Handler* handler, std::string_view what, Args... args) {
    handler->Invoke(args...);
    post([handler, name = std::string(what)] {
        --g_handlers_held;
        release_host_object(handler, name);
    });
}

// IUnknown for a stand-in object with one interface. A query for anything else is recorded ("qi").
template <class Interface, const IID& Iid>
class Object : public Interface {
public:
    Object(const char* name, Kind kind) : name_(name), kind_(kind) { count_object(kind_, +1); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        if (void* more = also(riid)) {
            *out = more;
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        wchar_t text[64] = L"";
        ::StringFromGUID2(riid, text, 64);
        record({{"event", "qi"}, {"object", name_}, {"iid", utf8(text)}});
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Object() { count_object(kind_, -1); }
    // Further interfaces of the object (newer versions of Interface): the pointer, or null.
    virtual void* also(REFIID) { return nullptr; }
    const char* name_;

private:
    Kind kind_;
    std::atomic<ULONG> references_{1};
};

template <class T, class... Args>
Ref<T> make(Args&&... args) {
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// Event handlers of one object, by event name. The runtime releases them all when the web view
// closes; remove_* releases one.
class Events {
public:
    explicit Events(std::string owner) : owner_(std::move(owner)) {}
    ~Events() { release_all(); }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    HRESULT add(const std::string& event, IUnknown* handler, EventRegistrationToken* token, bool closed);
    HRESULT remove(const std::string& event, EventRegistrationToken token, bool closed);
    void release_all();

    // Calls every handler of `event` (the handler interface `H`), recording each failure result.
    template <class H, class... Args>
    void fire(const std::string& event, Args... args) {
        std::vector<Ref<IUnknown>> handlers;
        for (auto& [token, handler] : handlers_[event]) handlers.push_back(Ref<IUnknown>::share(handler));
        record({{"event", "fire"}, {"name", event}, {"handlers", handlers.size()}});
        for (auto& handler : handlers) {
            const HRESULT result = static_cast<H*>(handler.get())->Invoke(args...);
            if (FAILED(result)) record({{"event", "handler-failed"}, {"name", event}, {"result", hex(result)}});
        }
    }

private:
    std::string owner_;
    std::map<std::string, std::vector<std::pair<std::int64_t, IUnknown*>>> handlers_;
    std::int64_t next_token_ = 1;
};

#define STANDIN_EVENT(Owner, Event, HandlerType)                                                              \
    HRESULT STDMETHODCALLTYPE add_##Event(HandlerType* handler, EventRegistrationToken* token) override {    \
        if (!enter(Owner "::add_" #Event)) return RPC_E_WRONG_THREAD;                                        \
        return events_.add(#Event, handler, token, closed());                                                \
    }                                                                                                         \
    HRESULT STDMETHODCALLTYPE remove_##Event(EventRegistrationToken token) override {                        \
        if (!enter(Owner "::remove_" #Event)) return RPC_E_WRONG_THREAD;                                     \
        return events_.remove(#Event, token, closed());                                                      \
    }

// The calls that end with a closed web view.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// ---- The session: the script and the objects the steps act on ----
struct Failures {
    // Each: the HRESULT to give at that point, or S_OK for none.
    HRESULT create_environment = S_OK;   // CreateCoreWebView2EnvironmentWithOptions itself
    HRESULT environment = S_OK;          // its completion
    HRESULT create_controller = S_OK;    // CreateCoreWebView2Controller itself
    HRESULT controller = S_OK;           // its completion
    HRESULT navigate = S_OK;             // ICoreWebView2::Navigate
};

// The hidden print view's part of the script (steps.cpp): what the print page and Print() do.
struct PrintPlay {
    bool unsupported = false;      // print-unsupported: the web view has no ICoreWebView2_16
    HRESULT print_call = S_OK;     // fail print HRESULT: Print() itself fails
    HRESULT completion = S_OK;     // fail print-completion HRESULT: its completion's error code
    int status = 0;                // print-status N: its COREWEBVIEW2_PRINT_STATUS
    std::string page_error;        // print-page-error TEXT: the page reports this instead of ready
    unsigned ready_delay_ms = 300; // print-ready-delay MS: how long the page takes to draw
    std::string page_message;      // print-page-message JSON: the page posts this instead of ready
    bool settings_v1 = false;      // print-settings-v1: print settings without ICoreWebView2PrintSettings2
};
const PrintPlay& print_play();

// How a window view's navigation to an address ends (steps.cpp): by default it loads (200).
// "navigation-fails URL STATUS" makes it fail with that COREWEBVIEW2_WEB_ERROR_STATUS and no
// answer; "navigation-answers URL HTTP" makes the server answer HTTP (a navigation the runtime
// counts as failed from 400 on); the step "serve URL" lets it load again.
struct NavigationOutcome {
    bool success = true;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    int http_status = 200;
};
NavigationOutcome navigation_outcome(const std::string& uri);
// A window view's navigation to `uri` has loaded (for wait-loaded).
void count_loaded(const std::string& uri);

class WebView;

// Reads the script; records and keeps going past lines it does not understand ("bad-step").
void load_script();
const Failures& failures();
// The window's web views: a web view under the window's parent (or the first one) is one of them,
// and the steps act on them; any other is a print view.
void attach(WebView* web_view, HWND parent);
void detach(WebView* web_view);
bool is_window_parent(HWND parent);
// A controller for the window is being created / has been answered (made or failed).
void window_view_requested();
void window_view_arrived();
// The window view's number (0 first), or -1 for a print view.
int window_view_index(const WebView* web_view);
// A window view has completed a navigation.
void view_navigated(const WebView* web_view);
// Starts the steps (once, when every window view has completed a navigation and none is pending).
void start_steps();
// Counts posted web messages, for wait-post.
void count_post();
// Counts the program's calls by name (UI thread), for wait-call.
void count_call(std::string_view name);

// True for the window's web views; any other is a print view.
bool is_step_target(const WebView* web_view);
// The window's first web view, when there is one (for requests that must come from another page).
WebView* step_target();

// Print settings as CreatePrintSettings gives them (web_view.cpp).
Ref<ICoreWebView2PrintSettings> make_print_settings();

// Creates the controller and its web view (environment.cpp).
Ref<ICoreWebView2Controller> make_controller(ICoreWebView2Environment* environment, HWND parent);

}  // namespace standin
