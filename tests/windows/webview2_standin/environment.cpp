// The loader's entry point, the environment, the controller and web resource responses of the
// stand-in (see standin.hpp).
#include "standin.hpp"
#include "web_view.hpp"

namespace standin {
namespace {

// Holds what a handler's answer carries: the content stream, status, reason phrase and the raw
// header text. Headers are never offered as an object (get_Headers records "notimpl");
// describe_response reads them through headers() instead.
class Response final : public Object<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
public:
    // The reason and headers arrive already converted to UTF-8 by CreateWebResourceResponse. A
    // null content stream is allowed and is kept as no content.
    Response(IStream* content, int status, std::string reason, std::string headers)
        : Object("Response", Kind::Response), content_(Ref<IStream>::share(content)), status_(status),
          reason_(std::move(reason)), headers_(std::move(headers)) {}

    // The caller gets its own added reference and must release it. A response with no content
    // yields null and S_OK, which describe_response reads as an empty body.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        if (!content) return E_POINTER;
        *content = content_.get();
        if (*content) (*content)->AddRef();
        return S_OK;
    }
    // Unlike the environment and controller methods, the response's methods make no thread check
    // and record nothing.
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        content_ = Ref<IStream>::share(content);
        return S_OK;
    }
    // Always refuses: the call is recorded as "notimpl" and E_NOTIMPL is returned.
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
        return not_implemented("ICoreWebView2WebResourceResponse::get_Headers");
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
        status_ = status;
        return S_OK;
    }
    // The phrase comes back as a CoTaskMemAlloc'd wide copy, which the caller frees with
    // CoTaskMemFree, as describe_response does.
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return out_string(reason_, reason); }
    // A null phrase is stored as an empty string, so the getter never returns null on success.
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
        reason_ = utf8(reason ? reason : L"");
        return S_OK;
    }

    // The header text exactly as the host passed it, in UTF-8, for the record only.
    const std::string& headers() const { return headers_; }

private:
    Ref<IStream> content_;
    int status_;
    std::string reason_;
    std::string headers_;
};

// One object implements ICoreWebView2Environment6 but is created under the base IID; also() makes
// it answer for the newer versions too.
class Environment final : public Object<ICoreWebView2Environment6, IID_ICoreWebView2Environment> {
public:
    Environment() : Object("Environment", Kind::Environment) {}

    // Versions 2 to 6: only CreatePrintSettings is played; the rest record "notimpl".
#include "environment_stubs.inc"

    // The thread check comes before the pointer check, so a call from another thread gets
    // RPC_E_WRONG_THREAD even with a null out pointer. The caller receives its own reference,
    // separate from the one made holds.
    HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) override {
        if (!enter("ICoreWebView2Environment6::CreatePrintSettings")) return RPC_E_WRONG_THREAD;
        if (!settings) return E_POINTER;
        auto made = make_print_settings();
        *settings = made.get();
        (*settings)->AddRef();
        return S_OK;
    }

    // Records whether the parent is a real window and whether it is visible, so a test can see
    // what the host passed.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!enter("ICoreWebView2Environment::CreateCoreWebView2Controller",
                   {{"parent_is_window", ::IsWindow(parent) != FALSE}, {"parent_visible", ::IsWindowVisible(parent) != FALSE}}))
            return RPC_E_WRONG_THREAD;
        if (!handler) return E_POINTER;
        // Two failures are scripted separately: create_controller fails the call at once, before
        // the handler is taken; controller is delivered later through the handler.
        if (FAILED(failures().create_controller)) return failures().create_controller;
        // The handler is kept alive across the posted work and counted in g_handlers_held, which
        // the exit line reports.
        handler->AddRef();
        ++g_handlers_held;
        // Only a parent that is_window_parent accepts is bracketed by window_view_requested here
        // and window_view_arrived in the posted work.
        const bool window_view = is_window_parent(parent);
        if (window_view) window_view_requested();
        // The runtime answers later, from the message loop; so does the stand-in.
        post([self = Ref<ICoreWebView2Environment>::share(this), parent, handler, window_view] {
            const HRESULT result = failures().controller;
            Ref<ICoreWebView2Controller> controller;
            // On a scripted failure the handler gets that HRESULT with a null controller.
            if (SUCCEEDED(result)) controller = make_controller(self.get(), parent);
            record({{"event", "complete"}, {"name", "CreateCoreWebView2Controller"}, {"result", hex(result)}});
            complete(handler, "CreateCoreWebView2Controller completion handler", result, controller.get());
            if (window_view) window_view_arrived();
        });
        return S_OK;
    }

    // Null reason or headers become empty strings; only the status is put in the call record.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        if (!enter("ICoreWebView2Environment::CreateWebResourceResponse", {{"status", status}})) return RPC_E_WRONG_THREAD;
        if (!response) return E_POINTER;
        auto made = make<Response>(content, status, utf8(reason ? reason : L""), utf8(headers ? headers : L""));
        *response = made.get();
        (*response)->AddRef();
        return S_OK;
    }

    // A fixed version string, handed out through out_string, so the caller frees it with
    // CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        if (!enter("ICoreWebView2Environment::get_BrowserVersionString")) return RPC_E_WRONG_THREAD;
        return out_string("0.0.0.0 stand-in", version);
    }

    // The environment has no closed state, so add and remove always pass false for closed.
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                             EventRegistrationToken* token) override {
        if (!enter("ICoreWebView2Environment::add_NewBrowserVersionAvailable")) return RPC_E_WRONG_THREAD;
        return events_.add("NewBrowserVersionAvailable", handler, token, false);
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
        if (!enter("ICoreWebView2Environment::remove_NewBrowserVersionAvailable")) return RPC_E_WRONG_THREAD;
        return events_.remove("NewBrowserVersionAvailable", token, false);
    }

private:
    // Each newer environment interface extends the one before, so the single
    // ICoreWebView2Environment6 pointer serves versions 2 through 6; any other IID gives null
    // here.
    void* also(REFIID riid) override {
        for (const IID* version : {&IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4,
                                   &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6})
            if (IsEqualIID(riid, *version)) return static_cast<ICoreWebView2Environment6*>(this);
        return nullptr;
    }

    // The owner name prefixes "after-close" records, e.g.
    // "ICoreWebView2Environment::add_NewBrowserVersionAvailable".
    Events events_{"ICoreWebView2Environment"};
};

// Wraps one WebView for its whole life. Each property call goes through check(), which records it
// and refuses calls from the wrong thread or after Close.
class Controller final : public Object<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
public:
    // The web view learns its parent and is attached to that window at once; Close and the
    // destructor detach it again.
    Controller(HWND parent, Ref<WebView> web_view)
        : Object("Controller", Kind::Controller), parent_(parent), web_view_(std::move(web_view)) {
        web_view_->set_parent(parent_);
        attach(web_view_.get(), parent_);
    }
    // Detaches on destruction as well, for a controller that was never closed.
    ~Controller() override { detach(web_view_.get()); }

    // Visibility starts as TRUE; the get/put helpers record the call and, for put, the new value.
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return get("IsVisible", visible_, visible); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override { return put("IsVisible", visible_, visible); }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (!check("get_Bounds")) return error();
        if (!bounds) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // Only width and height are recorded, e.g. bounds {10,20,810,620} are recorded as width
        // 800 and height 600.
        if (!check("put_Bounds", {{"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top}})) return error();
        bounds_ = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
        if (!check("get_ZoomFactor")) return error();
        if (!zoom) return E_POINTER;
        *zoom = zoom_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
        if (!check("put_ZoomFactor", {{"value", zoom}})) return error();
        zoom_ = zoom;
        return S_OK;
    }
    // Stores both values without recording them, unlike the separate setters.
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
        if (!check("SetBoundsAndZoomFactor")) return error();
        bounds_ = bounds;
        zoom_ = zoom;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        return check("MoveFocus", {{"reason", static_cast<int>(reason)}}) ? S_OK : error();
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (!check("get_ParentWindow")) return error();
        if (!parent) return E_POINTER;
        *parent = parent_;
        return S_OK;
    }
    // Only parent_ changes; the web view keeps the parent it was given at construction.
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
        if (!check("put_ParentWindow")) return error();
        parent_ = parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return check("NotifyParentWindowPositionChanged") ? S_OK : error();
    }
    // Close builds its own record instead of using check(): a second Close returns S_OK quietly,
    // with no "after-close" record.
    HRESULT STDMETHODCALLTYPE Close() override {
        nlohmann::json details = nlohmann::json::object();
        // The view index is added only when the web view is a window view, i.e. window_view_index
        // gives 0 or more.
        if (const int view = window_view_index(web_view_.get()); view >= 0) details["view"] = view;
        if (!enter("ICoreWebView2Controller::Close", std::move(details))) return RPC_E_WRONG_THREAD;
        if (web_view_->closed()) return S_OK;
        // As the runtime does: the web view stops, and every event handler is released.
        events_.release_all();
        web_view_->close();
        detach(web_view_.get());
        return S_OK;
    }
    // The caller receives the web view with its own added reference.
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
        if (!check("get_CoreWebView2")) return error();
        if (!web_view) return E_POINTER;
        *web_view = web_view_.get();
        web_view_->AddRef();
        return S_OK;
    }

    STANDIN_EVENT("ICoreWebView2Controller", ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
    STANDIN_EVENT("ICoreWebView2Controller", MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
    STANDIN_EVENT("ICoreWebView2Controller", GotFocus, ICoreWebView2FocusChangedEventHandler)
    STANDIN_EVENT("ICoreWebView2Controller", LostFocus, ICoreWebView2FocusChangedEventHandler)
    STANDIN_EVENT("ICoreWebView2Controller", AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)

private:
    // The controller keeps no closed flag of its own; it counts as closed exactly when its web
    // view does.
    bool closed() const { return web_view_->closed(); }
    // A call on a closed controller is recorded ("after-close") and fails as the runtime's does.
    bool check(std::string_view method, nlohmann::json details = nlohmann::json::object()) {
        // Full names are recorded, e.g. check("put_Bounds") records
        // "ICoreWebView2Controller::put_Bounds".
        const std::string name = "ICoreWebView2Controller::" + std::string(method);
        if (const int view = window_view_index(web_view_.get()); view >= 0) details["view"] = view;
        // The thread check wins over the closed check; the failure is kept in last_error_ for
        // error() to return.
        if (!enter(name, std::move(details))) {
            last_error_ = RPC_E_WRONG_THREAD;
            return false;
        }
        if (closed()) {
            record({{"event", "after-close"}, {"name", name}});
            last_error_ = kClosed;
            return false;
        }
        return true;
    }
    // Holds only the latest failed check's code, so it must be read straight after the check that
    // failed.
    HRESULT error() const { return last_error_; }
    // The value is passed by copy because the getter only reads it.
    HRESULT get(std::string_view what, BOOL value, BOOL* out) {
        if (!check("get_" + std::string(what))) return error();
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    // The value is recorded as a JSON boolean, so any nonzero BOOL is recorded as true.
    HRESULT put(std::string_view what, BOOL& value, BOOL in) {
        if (!check("put_" + std::string(what), {{"value", in != FALSE}})) return error();
        value = in;
        return S_OK;
    }

    HWND parent_;
    Ref<WebView> web_view_;
    Events events_{"ICoreWebView2Controller"};
    // An empty rectangle until the host sets bounds; zoom starts at 1.0.
    RECT bounds_{};
    double zoom_ = 1.0;
    BOOL visible_ = TRUE;
    HRESULT last_error_ = S_OK;
};

}  // namespace

// Called from the posted completion in CreateCoreWebView2Controller; each controller gets a fresh
// WebView bound to the environment that made it.
Ref<ICoreWebView2Controller> make_controller(ICoreWebView2Environment* environment, HWND parent) {
    // Adopts the one reference the new controller starts with.
    return Ref<ICoreWebView2Controller>::adopt(new Controller(parent, make<WebView>(environment)));
}

// The response a handler gave, for the record: status, reason, headers and the body's bytes.
nlohmann::json describe_response(ICoreWebView2WebResourceResponse* response) {
    // The HRESULTs of the getters are not checked: on failure status stays 0 and reason stays
    // empty.
    nlohmann::json out = nlohmann::json::object();
    int status = 0;
    response->get_StatusCode(&status);
    LPWSTR reason = nullptr;
    response->get_ReasonPhrase(&reason);
    out["status"] = status;
    out["reason"] = utf8(reason ? reason : L"");
    ::CoTaskMemFree(reason);
    // The static_cast assumes the response was made by CreateWebResourceResponse of this library.
    out["headers"] = static_cast<Response*>(response)->headers();
    std::string body;
    Ref<IStream> stream;
    IStream* raw = nullptr;
    // adopt takes over the reference get_Content added, so it is released when stream goes out of
    // scope.
    if (SUCCEEDED(response->get_Content(&raw))) stream = Ref<IStream>::adopt(raw);
    if (stream) {
        // Reads from the stream's current position in 4096-byte chunks until a read fails or
        // yields nothing; a 10000-byte body takes reads of 4096, 4096, 1808 and a final 0.
        char buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
    }
    out["body"] = body;
    out["body_size"] = body.size();
    return out;
}

}  // namespace standin

extern "C" {

// The calling thread becomes the UI thread before anything else, so this first enter always counts
// as a call. Folders that are null are recorded as JSON null.
STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace standin;
    set_ui_thread();
    load_script();
    start_queue();
    enter("CreateCoreWebView2EnvironmentWithOptions",
          {{"browser_folder", browser_folder ? nlohmann::json(utf8(browser_folder)) : nlohmann::json()},
           {"user_data_folder", user_data_folder ? nlohmann::json(utf8(user_data_folder)) : nlohmann::json()},
           {"options", options != nullptr}});
    if (!handler) return E_POINTER;
    // A scripted create_environment failure returns at once, before the handler is held.
    if (FAILED(failures().create_environment)) return failures().create_environment;
    handler->AddRef();
    ++g_handlers_held;
    post([handler] {
        const HRESULT result = failures().environment;
        Ref<ICoreWebView2Environment> environment;
        // A new Environment starts with one reference, which adopt takes; on a scripted failure
        // the handler receives a null environment.
        if (SUCCEEDED(result)) environment = Ref<ICoreWebView2Environment>::adopt(new Environment());
        record({{"event", "complete"}, {"name", "CreateCoreWebView2EnvironmentWithOptions"}, {"result", hex(result)}});
        complete(handler, "CreateCoreWebView2EnvironmentWithOptions completion handler", result, environment.get());
    });
    return S_OK;
}

// Forwards with no folders and no options.
STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

// The thread check's answer is ignored: the version string is returned from any thread.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    standin::enter("GetAvailableCoreWebView2BrowserVersionString");
    return standin::out_string("0.0.0.0 stand-in", version);
}

// Records "notimpl" and returns E_NOTIMPL.
STDAPI CompareBrowserVersions(PCWSTR, PCWSTR, int*) { return standin::not_implemented("CompareBrowserVersions"); }

// Records "notimpl" and returns E_NOTIMPL.
STDAPI GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR, ICoreWebView2EnvironmentOptions*, LPWSTR*) {
    return standin::not_implemented("GetAvailableCoreWebView2BrowserVersionStringWithOptions");
}

}  // extern "C"
