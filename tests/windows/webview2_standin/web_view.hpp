// The stand-in's web view: navigation, web messages, web resource requests and the other events
// the program subscribes to, raised by the steps (see standin.hpp).
#pragma once

#include "standin.hpp"

namespace standin {

class Settings;

// Versions 2 to 16 of the interface; of the newer methods only Print is played.
class WebView final : public Object<ICoreWebView2_16, IID_ICoreWebView2> {
public:
    explicit WebView(ICoreWebView2Environment* environment);
    ~WebView() override;

    void set_parent(HWND parent) { parent_ = parent; }

    bool closed() const { return closed_; }
    void close();

    // What the steps do (UI thread).
    void navigate_now(const std::string& uri, bool user_initiated);
    void message(const std::string& source, const std::string& text, bool as_json);
    void request(const std::string& uri, const std::string& origin);
    void new_window(const std::string& uri);
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    STANDIN_EVENT("ICoreWebView2", NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    STANDIN_EVENT("ICoreWebView2", ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    STANDIN_EVENT("ICoreWebView2", SourceChanged, ICoreWebView2SourceChangedEventHandler)
    STANDIN_EVENT("ICoreWebView2", HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
    STANDIN_EVENT("ICoreWebView2", NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    STANDIN_EVENT("ICoreWebView2", FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    STANDIN_EVENT("ICoreWebView2", FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    STANDIN_EVENT("ICoreWebView2", ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
    STANDIN_EVENT("ICoreWebView2", PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    STANDIN_EVENT("ICoreWebView2", ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override;
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                             ICoreWebView2CapturePreviewCompletedHandler*) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
    STANDIN_EVENT("ICoreWebView2", WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override;
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override;
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override;
    HRESULT STDMETHODCALLTYPE GoBack() override;
    HRESULT STDMETHODCALLTYPE GoForward() override;
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    STANDIN_EVENT("ICoreWebView2", NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    STANDIN_EVENT("ICoreWebView2", DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override;
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override;
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
    STANDIN_EVENT("ICoreWebView2", ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override;
    STANDIN_EVENT("ICoreWebView2", WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    STANDIN_EVENT("ICoreWebView2", WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

#include "web_view_stubs.inc"
    // Records the settings it got, whether the page had said it was ready, and whether the print
    // view's window was ever shown or active; completes as the script says (PrintPlay).
    HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) override;

private:
    void* also(REFIID riid) override;
    // A print view's page: its files, a request that leaves the program, then ready (or an error).
    void play_print_page(const std::string& uri);

    // Records the call; false when the caller is on the wrong thread or the web view has closed
    // (`error_` then says which).
    bool check(std::string_view method, nlohmann::json details = nlohmann::json::object());
    void resource_request(const std::string& uri, const std::string& origin, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);

    Ref<ICoreWebView2Environment> environment_;
    Ref<Settings> settings_;
    Events events_{"ICoreWebView2"};
    std::string source_ = "about:blank";
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
    UINT64 next_navigation_ = 1;
    int next_script_ = 1;
    int next_request_ = 1;
    bool closed_ = false;
    bool page_ready_ = false;  // a print view's page has posted ready
    HWND parent_ = nullptr;
    HRESULT error_ = S_OK;
};

// The response a handler gave, for the record: status, reason, headers and the body.
nlohmann::json describe_response(ICoreWebView2WebResourceResponse* response);

}  // namespace standin
