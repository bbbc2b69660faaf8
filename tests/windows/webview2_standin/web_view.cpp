// The stand-in's web view, its settings and the event arguments it raises (see web_view.hpp).
#include "web_view.hpp"

#include <cwctype>
#include <type_traits>

namespace standin {

// ---- Settings: every value kept and every change recorded ----
class Settings final : public Object<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
public:
    // Named "Settings" in "qi" records, and counted under Kind::Settings so the end-of-process
    // report shows whether the program let go of it.
    Settings() : Object("Settings", Kind::Settings) {}

// Each use makes a getter, a putter and the field that holds the value. Both accessors pass
// through enter, so calls from another thread are refused with RPC_E_WRONG_THREAD, and the putter
// records the value as a JSON bool. A null getter pointer is recorded as a call first and then
// answered with E_POINTER.
#define STANDIN_SETTING(Name, Initial)                                                  \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                        \
        if (!enter("ICoreWebView2Settings::get_" #Name)) return RPC_E_WRONG_THREAD;     \
        if (!value) return E_POINTER;                                                   \
        *value = Name##_;                                                               \
        return S_OK;                                                                    \
    }                                                                                   \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                         \
        if (!enter("ICoreWebView2Settings::put_" #Name, {{"value", value != FALSE}}))   \
            return RPC_E_WRONG_THREAD;                                                  \
        Name##_ = value;                                                                \
        return S_OK;                                                                    \
    }                                                                                   \
    BOOL Name##_ = Initial;

    // Every setting starts TRUE. A test sees only what the program puts, never a value the runtime
    // would choose.
    STANDIN_SETTING(IsScriptEnabled, TRUE)
    STANDIN_SETTING(IsWebMessageEnabled, TRUE)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
    STANDIN_SETTING(IsStatusBarEnabled, TRUE)
    STANDIN_SETTING(AreDevToolsEnabled, TRUE)
    STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
    STANDIN_SETTING(AreHostObjectsAllowed, TRUE)
    STANDIN_SETTING(IsZoomControlEnabled, TRUE)
    STANDIN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
#undef STANDIN_SETTING
};

// ---- Print settings: every value kept and every change recorded ----
class PrintSettings final : public Object<ICoreWebView2PrintSettings2, IID_ICoreWebView2PrintSettings> {
public:
    // Counted as Kind::Other, like every event-argument object below.
    PrintSettings() : Object("PrintSettings", Kind::Other) {}

#include "print_settings_stubs.inc"

    // Print reads this to record the settings the program chose, keyed by property name.
    const nlohmann::json& values() const { return values_; }

private:
    // A query for ICoreWebView2PrintSettings2 succeeds unless the script has print-settings-v1.
    // The base IID is answered by Object itself, so with the switch the program sees only the
    // older interface and its query is recorded as "qi".
    void* also(REFIID riid) override {
        return IsEqualIID(riid, IID_ICoreWebView2PrintSettings2) && !print_play().settings_v1
                   ? static_cast<ICoreWebView2PrintSettings2*>(this)
                   : nullptr;
    }
    // "Interface::put_Name" -> "Name"
    static std::string property(std::string_view qualified) { return std::string(qualified.substr(qualified.find("::") + 6)); }

    // Shared by the stubbed putters. The value is converted to JSON first, so that the record of
    // the call carries it. Strings are stored as UTF-8, with null as empty, and enums are stored
    // as their int.
    template <class T>
    HRESULT put_value(std::string_view name, T value) {
        // Built before enter, because enter's details need the value.
        nlohmann::json stored;
        if constexpr (std::is_same_v<T, LPCWSTR>) stored = utf8(value ? value : L"");
        else if constexpr (std::is_enum_v<T>) stored = static_cast<int>(value);
        else stored = value;
        // A refused call from another thread stores nothing.
        if (!enter(name, {{"value", stored}})) return RPC_E_WRONG_THREAD;
        // property strips "Interface::put_", so the getter's "Interface::get_" name finds the same
        // key.
        values_[property(name)] = stored;
        return S_OK;
    }
    // Shared by the stubbed getters. A property never put reads as an empty string, a zero enum or
    // T{}, and the call still succeeds.
    template <class T>
    HRESULT get_value(std::string_view name, T* out) {
        // Recorded before the null check, so a call with a null out-pointer still appears in the
        // log.
        if (!enter(name)) return RPC_E_WRONG_THREAD;
        if (!out) return E_POINTER;
        // Looks up the value under the same name the putter used. For example,
        // "ICoreWebView2PrintSettings::get_Orientation" becomes "Orientation", because "::" plus
        // "get_" or "put_" is six characters.
        const auto found = values_.find(property(name));
        const bool known = found != values_.end();
        // Strings come back as a fresh CoTaskMemAlloc copy, through out_string.
        if constexpr (std::is_same_v<T, LPWSTR>) return out_string(known ? found->template get<std::string>() : "", out);
        else if constexpr (std::is_enum_v<T>) *out = known ? static_cast<T>(found->template get<int>()) : T{};
        else *out = known ? found->template get<T>() : T{};
        // Reached only by the enum and plain-value branches; the string branch returns from
        // out_string itself.
        return S_OK;
    }

    // One JSON object of every value put so far, keyed by bare property name.
    nlohmann::json values_ = nlohmann::json::object();
};

// Every print settings object the program gets comes from here. That is what makes the cast in
// Print hold.
Ref<ICoreWebView2PrintSettings> make_print_settings() {
    // adopt takes the construction's single reference without adding another.
    return Ref<ICoreWebView2PrintSettings>::adopt(new PrintSettings());
}

namespace {

// The simplest arguments: a few values behind getters. Each is created for one event.
class NavigationStartingArgs final
    : public Object<ICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    // The id comes from the web view's navigation counter. user is true only for a script
    // "navigate" step.
    NavigationStartingArgs(std::string uri, UINT64 id, bool user) : Object("NavigationStartingArgs", Kind::Other), uri_(std::move(uri)), id_(id), user_(user) {}
    // The getters do not go through enter, so they are neither recorded nor checked for the
    // thread.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(value, user_); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give(value, FALSE); }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
        return not_implemented("ICoreWebView2NavigationStartingEventArgs::get_RequestHeaders");
    }
    // Reads back whatever the program last put.
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(value, cancel_); }
    // Recorded directly rather than through enter, so it is accepted from any thread.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        record({{"event", "call"}, {"name", "ICoreWebView2NavigationStartingEventArgs::put_Cancel"}, {"value", value != FALSE}});
        cancel_ = value;
        return S_OK;
    }
    // Matches the id in the ContentLoading and NavigationCompleted arguments of the same
    // navigation.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (!value) return E_POINTER;
        *value = id_;
        return S_OK;
    }
    // navigate_now reads this after NavigationStarting has fired to every handler, so the last
    // handler's put wins.
    bool cancelled() const { return cancel_ != FALSE; }

private:
    // Shared null check and copy for the BOOL getters.
    static HRESULT give(BOOL* out, BOOL value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    std::string uri_;
    UINT64 id_;
    BOOL user_;
    BOOL cancel_ = FALSE;
};

class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {
public:
    // error_page is true only for a navigation with no answer, as navigate_now works it out.
    ContentLoadingArgs(UINT64 id, bool error_page) : Object("ContentLoadingArgs", Kind::Other), id_(id), error_page_(error_page) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = error_page_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (!value) return E_POINTER;
        *value = id_;
        return S_OK;
    }

private:
    UINT64 id_;
    bool error_page_;
};

class SourceChangedArgs final : public Object<ICoreWebView2SourceChangedEventArgs, IID_ICoreWebView2SourceChangedEventArgs> {
public:
    SourceChangedArgs() : Object("SourceChangedArgs", Kind::Other) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = TRUE;
        return S_OK;
    }
};

// With ICoreWebView2NavigationCompletedEventArgs2 (the answer's HTTP status), as runtimes since 2022.
class NavigationCompletedArgs final
    : public Object<ICoreWebView2NavigationCompletedEventArgs2, IID_ICoreWebView2NavigationCompletedEventArgs> {
public:
    // The outcome is a copy, so a later "serve" step does not change arguments already handed out.
    NavigationCompletedArgs(UINT64 id, NavigationOutcome outcome)
        : Object("NavigationCompletedArgs", Kind::Other), id_(id), outcome_(outcome) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = outcome_.success ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        if (!value) return E_POINTER;
        *value = outcome_.error;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (!value) return E_POINTER;
        *value = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override {
        if (!value) return E_POINTER;
        *value = outcome_.http_status;
        return S_OK;
    }

private:
    // Object answers only the base IID, which this same object implements through its v2
    // interface. This hook adds the v2 IID, so a query for either one returns this object.
    void* also(REFIID riid) override {
        return IsEqualIID(riid, IID_ICoreWebView2NavigationCompletedEventArgs2) ? static_cast<ICoreWebView2NavigationCompletedEventArgs2*>(this)
                                                                                 : nullptr;
    }
    UINT64 id_;
    NavigationOutcome outcome_;
};

// The address the runtime gives a NavigateToString document in NavigationStarting.
std::string data_address(const std::string& html) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:text/html;charset=utf-8;base64,";
    for (std::size_t i = 0; i < html.size(); i += 3) {
        // Bytes past the end read as zero, so the last group can be built whole and its unused
        // digits replaced by '='.
        const auto byte = [&](std::size_t at) { return at < html.size() ? static_cast<unsigned char>(html[at]) : 0u; };
        const unsigned bits = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kDigits[bits >> 18 & 63];
        out += kDigits[bits >> 12 & 63];
        // The third digit exists only when the group has a second byte, and the fourth only when
        // it has a third.
        out += i + 1 < html.size() ? kDigits[bits >> 6 & 63] : '=';
        out += i + 2 < html.size() ? kDigits[bits & 63] : '=';
    }
    return out;
}

class WebMessageArgs final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // as_json tells whether the page posted text as a string (false) or posted a JSON value
    // (true).
    WebMessageArgs(std::string source, std::string text, bool as_json)
        : Object("WebMessageReceivedArgs", Kind::Other), source_(std::move(source)), text_(std::move(text)), as_json_(as_json) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return out_string(source_, value); }
    // A string message is given as its JSON encoding. For example, the text hi comes back as "hi"
    // with the quotes. A JSON message is given as its own text.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
        return out_string(as_json_ ? text_ : nlohmann::json(text_).dump(), value);
    }
    // As the runtime: only a message the page posted as a string is one.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        // The out-pointer is cleared before the failure, so the program never frees a stale value.
        if (as_json_) {
            if (value) *value = nullptr;
            return E_INVALIDARG;
        }
        return out_string(text_, value);
    }

private:
    std::string source_, text_;
    bool as_json_;
};

class NewWindowArgs final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::string uri) : Object("NewWindowRequestedArgs", Kind::Other), uri_(std::move(uri)) {}
    // Lets go of the web view the program handed to put_NewWindow.
    ~NewWindowArgs() override { new_window_.reset(); }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        record({{"event", "call"}, {"name", "ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow"}});
        // Holds its own reference to the program's web view until these arguments are destroyed.
        new_window_ = Ref<ICoreWebView2>::share(window);
        return S_OK;
    }
    // Returns the stored web view with an added reference, or null with S_OK when none was put.
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        if (!window) return E_POINTER;
        *window = new_window_.get();
        if (*window) (*window)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        record({{"event", "call"}, {"name", "ICoreWebView2NewWindowRequestedEventArgs::put_Handled"}, {"value", handled != FALSE}});
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (!handled) return E_POINTER;
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
        return not_implemented("ICoreWebView2NewWindowRequestedEventArgs::GetDeferral");
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
        return not_implemented("ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures");
    }
    // Read by new_window after every handler has run, to record what the program decided.
    bool handled() const { return handled_ != FALSE; }
    bool has_new_window() const { return static_cast<bool>(new_window_); }

private:
    std::string uri_;
    BOOL handled_ = FALSE;
    Ref<ICoreWebView2> new_window_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Object("ProcessFailedArgs", Kind::Other), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Compares header names case-insensitively, one wide character at a time. Names of different
// lengths never match.
bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders, IID_ICoreWebView2HttpRequestHeaders> {
public:
    RequestHeaders() : Object("HttpRequestHeaders", Kind::Other) {}
    // The name is recorded before the null checks; a null name is recorded as empty.
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
        record({{"event", "call"}, {"name", "ICoreWebView2HttpRequestHeaders::GetHeader"}, {"header", utf8(name ? name : L"")}});
        if (!name || !value) return E_POINTER;
        // Headers are kept in the order they were set, and the first one whose name matches wins.
        for (auto& [key, text] : headers_)
            if (same_name(key, name)) return out_string(utf8(text), value);
        *value = nullptr;
        // A missing header gives a null value and ERROR_NOT_FOUND as an HRESULT.
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
        return not_implemented("ICoreWebView2HttpRequestHeaders::GetHeaders");
    }
    // Sets TRUE if any stored header matches; otherwise the value stays FALSE and the result is
    // still S_OK.
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
        record({{"event", "call"}, {"name", "ICoreWebView2HttpRequestHeaders::Contains"}, {"header", utf8(name ? name : L"")}});
        if (!name || !value) return E_POINTER;
        *value = FALSE;
        for (auto& [key, text] : headers_)
            if (same_name(key, name)) *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
        if (!name || !value) return E_POINTER;
        headers_.emplace_back(name, value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return not_implemented("ICoreWebView2HttpRequestHeaders::RemoveHeader"); }
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
        return not_implemented("ICoreWebView2HttpRequestHeaders::GetIterator");
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
public:
    // The only header ever set is Origin, and only for a request step that gives one.
    Request(std::string uri, const std::string& origin) : Object("WebResourceRequest", Kind::Other), uri_(std::move(uri)) {
        headers_ = make<RequestHeaders>();
        if (!origin.empty()) headers_->SetHeader(L"Origin", wide(origin).c_str());
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return not_implemented("ICoreWebView2WebResourceRequest::put_Uri"); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return out_string("GET", method); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return not_implemented("ICoreWebView2WebResourceRequest::put_Method"); }
    // A GET has no body, so the content is null with S_OK.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        if (!content) return E_POINTER;
        *content = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return not_implemented("ICoreWebView2WebResourceRequest::put_Content"); }
    // Every call hands out the same headers object, with an added reference.
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        if (!headers) return E_POINTER;
        *headers = headers_.get();
        (*headers)->AddRef();
        return S_OK;
    }

private:
    std::string uri_;
    Ref<RequestHeaders> headers_;
};

class ResourceRequestedArgs final
    : public Object<ICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    // The arguments share the request; the program may also take its own reference through
    // get_Request.
    ResourceRequestedArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : Object("WebResourceRequestedArgs", Kind::Other), request_(std::move(request)), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (!request) return E_POINTER;
        *request = request_.get();
        (*request)->AddRef();
        return S_OK;
    }
    // Null until a handler puts a response. A null response still returns S_OK.
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        if (!response) return E_POINTER;
        *response = response_.get();
        if (*response) (*response)->AddRef();
        return S_OK;
    }
    // share takes its own reference to the program's response object, so it outlives the handler.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response_ = Ref<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
        return not_implemented("ICoreWebView2WebResourceRequestedEventArgs::GetDeferral");
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (!context) return E_POINTER;
        *context = context_;
        return S_OK;
    }
    // Borrowed pointer, valid only while these arguments live. resource_request uses it to
    // describe the response.
    ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

private:
    Ref<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    Ref<ICoreWebView2WebResourceResponse> response_;
};

// The runtime's filter patterns: '*' stands for any run of characters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
    // An empty pattern matches only empty text, so a pattern without '*' must match the whole
    // address.
    if (pattern.empty()) return text.empty();
    if (pattern.front() == L'*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
        return false;
    }
    // Any other character must equal the next character of the text exactly.
    return !text.empty() && pattern.front() == text.front() && wildcard_match(pattern.substr(1), text.substr(1));
}

}  // namespace

// ---- The web view ----

WebView::WebView(ICoreWebView2Environment* environment)
    : Object("WebView", Kind::WebView), environment_(Ref<ICoreWebView2Environment>::share(environment)),
      settings_(make<Settings>()) {}

// The members release the shared environment and the settings.
WebView::~WebView() = default;

// Called when the web view closes. Every later call through check is refused with kClosed, and the
// helpers that raise events stop early.
void WebView::close() {
    closed_ = true;
    // Releases every event handler the program registered, as the runtime does when a web view
    // closes.
    events_.release_all();
}

// The common entry for ICoreWebView2 methods. It records the call, tagged with the window-view
// number when there is one, and leaves the failure in error_ for the caller to return. The thread
// is checked before the closed state, so a wrong-thread call after close gives RPC_E_WRONG_THREAD.
bool WebView::check(std::string_view method, nlohmann::json details) {
    const std::string name = "ICoreWebView2::" + std::string(method);
    if (const int view = window_view_index(this); view >= 0) details["view"] = view;
    if (!enter(name, std::move(details))) {
        error_ = RPC_E_WRONG_THREAD;
        return false;
    }
    if (closed_) {
        record({{"event", "after-close"}, {"name", name}});
        error_ = kClosed;
        return false;
    }
    return true;
}

// Always hands out the single Settings object made with the web view, with an added reference.
HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (!check("get_Settings")) return error_;
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
}

// Empty until a navigation has gone past NavigationStarting without being cancelled.
HRESULT WebView::get_Source(LPWSTR* uri) {
    if (!check("get_Source")) return error_;
    return out_string(source_, uri);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    // A null address is recorded and navigated to as an empty string.
    const std::string target = utf8(uri ? uri : L"");
    if (!check("Navigate", {{"uri", target}})) return error_;
    // With the script's navigate switch, the call fails at once and no navigation events ever
    // fire.
    if (FAILED(failures().navigate)) return failures().navigate;
    // The runtime navigates later, from the message loop; the steps begin once the first
    // navigation has completed.
    post([self = Ref<WebView>::share(this), target] {
        // The posted work holds a reference to the web view, so it survives until the work runs.
        // At that moment, a web view that is not one of the window's plays the print page instead.
        if (!is_step_target(self.get())) return self->play_print_page(target);
        self->navigate_now(target, false);
        // Only a window view's navigation counts toward start_steps. start_steps runs the script
        // once every window view has navigated and none is still being created.
        view_navigated(self.get());
        start_steps();
    });
    return S_OK;
}

// Loads the page, then raises the resource requests the print page would make, then posts its
// ready or error message after print-ready-delay.
void WebView::play_print_page(const std::string& uri) {
    navigate_now(uri, false);
    // A closed view, or a navigation the program cancelled, leaves source_ different from uri, and
    // the page plays nothing further.
    if (closed_ || source_ != uri) return;
    const std::string base = uri.substr(0, uri.rfind('/') + 1);
    for (const char* file : {"print.js", "pdf.min.mjs", "pdf.worker.min.mjs"})
        resource_request(base + file, "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
    // The JSON file and the document are requested as fetches, the scripts above as scripts, so
    // filters limited to one context are exercised.
    resource_request(base + "print-options.json", "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
    resource_request(base + "document.pdf", "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
    // PDF.js's character map and standard font fetches, one of each that exists and one that does not.
    for (const char* file : {"cmaps/UniGB-UCS2-H.bcmap", "standard_fonts/FoxitSerif.pfb", "cmaps/Missing-H.bcmap", "cmaps/..%2Fprint.js"})
        resource_request(base + file, "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
    // What a document could try: an address outside the program, and another file of the origin.
    resource_request("https://cdn.example/tracker.js", "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
    // The same document asked for by the window's page: it must not get it.
    if (WebView* window = step_target()) {
        // Records that the next response comes from the window's page, not the print view.
        record({{"event", "probe"}, {"from", "window"}});
        // The window's own filters decide this response. An empty origin makes it a script-context
        // request.
        window->request(base + "document.pdf", "");
    }
    // The delay is read when the page plays. The posted work holds the web view and skips
    // everything if it was closed in the meantime.
    after(print_play().ready_delay_ms, [self = Ref<WebView>::share(this), uri] {
        if (self->closed_) return;
        const auto& play = print_play();
        nlohmann::json said =
            play.page_error.empty() ? nlohmann::json{{"ready", true}, {"pages", 1}, {"landscape", false}} : nlohmann::json{{"error", play.page_error}};
        // print-page-message replaces either message. It is parsed without exceptions, so text
        // that is not JSON gives a value that is not an object.
        if (!play.page_message.empty()) said = nlohmann::json::parse(play.page_message, nullptr, false);
        // page_ready_ is true only for an object whose "ready" is true. Print records it as
        // "after_ready".
        self->page_ready_ = said.is_object() && said.value("ready", false) == true;
        record({{"event", "print-page"}, {"message", said}});
        // The message is posted as a string holding the JSON text, and its source is the print
        // page's address.
        self->message(uri, said.dump(), false);
    });
}

// ICoreWebView2_16 derives from every earlier version, so one pointer serves all of them. Versions
// 2 to 15 are always answered; version 16, and with it Print, only without print-unsupported.
void* WebView::also(REFIID riid) {
    for (const IID* version : {&IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4, &IID_ICoreWebView2_5,
                               &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                               &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13,
                               &IID_ICoreWebView2_14, &IID_ICoreWebView2_15})
        if (IsEqualIID(riid, *version)) return static_cast<ICoreWebView2_16*>(this);
    if (IsEqualIID(riid, IID_ICoreWebView2_16) && !print_play().unsupported) return static_cast<ICoreWebView2_16*>(this);
    return nullptr;
}

// Reached only through ICoreWebView2_16. The details are gathered before the thread check, so even
// a refused call records what state the host window was in.
HRESULT WebView::Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) {
    nlohmann::json details{{"after_ready", page_ready_},
                           {"host_visible", parent_ && ::IsWindowVisible(parent_)},
                           {"host_active", parent_ && (::GetForegroundWindow() == parent_ || ::GetActiveWindow() == parent_)}};
    // Only settings of our own CreatePrintSettings reach here.
    if (settings) details["settings"] = static_cast<PrintSettings*>(settings)->values();
    // Refused calls do not reach the failure switch or take the handler.
    if (!enter("ICoreWebView2_16::Print", details)) return RPC_E_WRONG_THREAD;
    if (closed_) {
        record({{"event", "after-close"}, {"name", "ICoreWebView2_16::Print"}});
        return kClosed;
    }
    // Null settings or a null handler are refused only after the call has been recorded.
    if (!settings || !handler) return E_POINTER;
    // With "fail print", the call fails at once and the handler is never called.
    if (FAILED(print_play().print_call)) return print_play().print_call;
    handler->AddRef();
    ++g_handlers_held;
    // Print returns S_OK first; the completion comes later from the message loop, with the
    // script's completion code and status read at that moment.
    post([handler] {
        const auto& play = print_play();
        record({{"event", "complete"}, {"name", "Print"}, {"result", hex(play.completion)}, {"status", play.status}});
        complete(handler, "Print completion handler", play.completion, static_cast<COREWEBVIEW2_PRINT_STATUS>(play.status));
    });
    return S_OK;
}

// Plays one navigation, synchronously, in the order: NavigationStarting; the document request;
// SourceChanged; ContentLoading; NavigationCompleted. A cancel in NavigationStarting skips to
// NavigationCompleted with OPERATION_CANCELED and leaves source_ unchanged.
void WebView::navigate_now(const std::string& uri, bool user_initiated) {
    if (closed_) return;
    // Ids are taken in order per web view; a cancelled navigation still uses one.
    const UINT64 id = next_navigation_++;
    auto starting = make<NavigationStartingArgs>(uri, id, user_initiated);
    events_.fire<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", this, starting.get());
    const int view = window_view_index(this);
    // Captures by reference, because it runs only inside this call.
    const auto complete = [&](const NavigationOutcome& outcome) {
        if (view >= 0) {
            record({{"event", "navigated"}, {"view", view}, {"uri", uri}, {"success", outcome.success},
                    {"error", static_cast<int>(outcome.error)}, {"http_status", outcome.http_status}});
            // Only a successful window-view load counts toward wait-loaded.
            if (outcome.success) count_loaded(uri);
        }
        auto completed = make<NavigationCompletedArgs>(id, outcome);
        events_.fire<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", this, completed.get());
    };
    if (starting->cancelled()) return complete({false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0});
    // A string document is not asked for anywhere.
    const bool string_document = uri.starts_with("data:");
    // The document request goes through the filters like any other, so the program can answer it.
    if (!string_document) resource_request(uri, "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    // Only window views take the script's outcomes. Print views and string documents always load
    // with HTTP 200.
    const NavigationOutcome outcome = view >= 0 && !string_document ? navigation_outcome(uri) : NavigationOutcome{};
    source_ = uri;
    auto changed = make<SourceChangedArgs>();
    events_.fire<ICoreWebView2SourceChangedEventHandler>("SourceChanged", this, changed.get());
    // Without an answer the runtime shows its own error page.
    auto loading = make<ContentLoadingArgs>(id, outcome.http_status == 0 && !outcome.success);
    events_.fire<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", this, loading.get());
    complete(outcome);
}

// Raises WebMessageReceived on the calling thread, with nothing posted. A closed view drops the
// message.
void WebView::message(const std::string& source, const std::string& text, bool as_json) {
    if (closed_) return;
    auto args = make<WebMessageArgs>(source, text, as_json);
    events_.fire<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived", this, args.get());
}

void WebView::request(const std::string& uri, const std::string& origin) {
    // A request with an Origin is a fetch; one without is treated as a script load.
    resource_request(uri, origin, origin.empty() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
}

// Records every request as a "response" entry. Only a request that matches a filter is shown to
// the program: a filter matches when its context is ALL or the request's own, and its pattern
// matches the whole address.
void WebView::resource_request(const std::string& uri, const std::string& origin, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (closed_) return;
    // Request numbers count per web view, including requests no filter matched.
    const int number = next_request_++;
    const std::wstring wide_uri = wide(uri);
    bool filtered = false;
    for (const auto& [pattern, filter_context] : filters_)
        filtered = filtered || ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
                                wildcard_match(pattern, wide_uri));
    nlohmann::json entry{{"event", "response"}, {"request", number}, {"uri", uri}, {"origin", origin}, {"filtered", filtered}};
    if (const int view = window_view_index(this); view >= 0) entry["view"] = view;
    if (filtered) {
        auto args = make<ResourceRequestedArgs>(make<Request>(uri, origin), context);
        events_.fire<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested", this, args.get());
        // The response's description is merged into the record entry.
        if (args->response()) entry.update(describe_response(args->response()));
    }
    // True only when the description added a "status" field, so an unfiltered request, or one no
    // handler answered, records false.
    entry["handled"] = entry.contains("status");
    record(entry);
}

void WebView::new_window(const std::string& uri) {
    if (closed_) return;
    auto args = make<NewWindowArgs>(uri);
    events_.fire<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", this, args.get());
    // Recorded after every handler has run, with the last values the program put.
    record({{"event", "new-window"}, {"uri", uri}, {"handled", args->handled()}, {"new_window", args->has_new_window()}});
}

void WebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (closed_) return;
    auto args = make<ProcessFailedArgs>(kind);
    events_.fire<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", this, args.get());
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
    const std::string text = utf8(html ? html : L"");
    if (!check("NavigateToString", {{"html", text}})) return error_;
    // The check records an empty text for null first, then the call is refused.
    if (!html) return E_INVALIDARG;
    // Later, from the message loop, as Navigate.
    post([self = Ref<WebView>::share(this), uri = data_address(text)] { self->navigate_now(uri, false); });
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    const std::string text = utf8(script ? script : L"");
    if (!check("AddScriptToExecuteOnDocumentCreated", {{"script", text}})) return error_;
    // Without a handler nothing is posted, and no script id is used up.
    if (!handler) return S_OK;
    handler->AddRef();
    ++g_handlers_held;
    // Ids are the decimal text of a per-view counter. The posted work owns the string, so the
    // pointer stays valid while the handler runs.
    post([handler, id = std::to_wstring(next_script_++)] {
        complete(handler, "AddScriptToExecuteOnDocumentCreated completion handler", S_OK, id.c_str());
    });
    return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    // Only recorded; removing an id changes nothing.
    return check("RemoveScriptToExecuteOnDocumentCreated", {{"id", utf8(id ? id : L"")}}) ? S_OK : error_;
}

HRESULT WebView::ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) {
    return not_implemented("ICoreWebView2::ExecuteScript");
}

HRESULT WebView::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) {
    return not_implemented("ICoreWebView2::CapturePreview");
}

HRESULT WebView::Reload() {
    if (!check("Reload")) return error_;
    // The address is read when the posted work runs, so a navigation in between decides what
    // reloads.
    post([self = Ref<WebView>::share(this)] { self->navigate_now(self->source_, false); });
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
    if (!check("PostWebMessageAsJson", {{"json", utf8(json ? json : L"")}})) return error_;
    // Nothing reaches a page. The post only counts toward wait-post, for every window view and
    // print view alike.
    count_post();
    return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
    if (!check("PostWebMessageAsString", {{"text", utf8(text ? text : L"")}})) return error_;
    count_post();
    return S_OK;
}

HRESULT WebView::CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
    return not_implemented("ICoreWebView2::CallDevToolsProtocolMethod");
}
HRESULT WebView::get_BrowserProcessId(UINT32* id) {
    if (!check("get_BrowserProcessId")) return error_;
    if (!id) return E_POINTER;
    *id = ::GetCurrentProcessId();
    return S_OK;
}
HRESULT WebView::get_CanGoBack(BOOL*) { return not_implemented("ICoreWebView2::get_CanGoBack"); }
HRESULT WebView::get_CanGoForward(BOOL*) { return not_implemented("ICoreWebView2::get_CanGoForward"); }
HRESULT WebView::GoBack() { return not_implemented("ICoreWebView2::GoBack"); }
HRESULT WebView::GoForward() { return not_implemented("ICoreWebView2::GoForward"); }
HRESULT WebView::GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) {
    return not_implemented("ICoreWebView2::GetDevToolsProtocolEventReceiver");
}
// Only recorded; there is never a navigation in flight to stop.
HRESULT WebView::Stop() { return check("Stop") ? S_OK : error_; }
HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
    if (!check("get_DocumentTitle")) return error_;
    // Every document is untitled: an empty string, allocated for the caller to free.
    return out_string("", title);
}
HRESULT WebView::AddHostObjectToScript(LPCWSTR, VARIANT*) { return not_implemented("ICoreWebView2::AddHostObjectToScript"); }
HRESULT WebView::RemoveHostObjectFromScript(LPCWSTR) { return not_implemented("ICoreWebView2::RemoveHostObjectFromScript"); }
HRESULT WebView::OpenDevToolsWindow() { return not_implemented("ICoreWebView2::OpenDevToolsWindow"); }
HRESULT WebView::get_ContainsFullScreenElement(BOOL* value) {
    if (!check("get_ContainsFullScreenElement")) return error_;
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
}

// A null pattern is refused only after the call is recorded. A duplicate is kept as a second
// entry, which changes nothing in matching.
HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (!check("AddWebResourceRequestedFilter", {{"uri", utf8(uri ? uri : L"")}, {"context", static_cast<int>(context)}}))
        return error_;
    if (!uri) return E_INVALIDARG;
    filters_.emplace_back(uri, context);
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (!check("RemoveWebResourceRequestedFilter", {{"uri", utf8(uri ? uri : L"")}, {"context", static_cast<int>(context)}}))
        return error_;
    // Removes every entry with exactly this pattern, compared case-sensitively, and exactly this
    // context. A null pattern or no match still returns S_OK.
    std::erase_if(filters_, [&](const auto& filter) { return uri && filter.first == uri && filter.second == context; });
    return S_OK;
}

}  // namespace standin
