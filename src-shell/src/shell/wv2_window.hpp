// One window of the WebView2 backend: a Win32 window sized in logical pixels, its web view, the
// bridge to App::deliver, and the embedded page files at the local origin. Main thread only.
#pragma once

#include "platform/win_handle.hpp"

#include <WebView2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "result.hpp"
#include "shell/shell.hpp"
#include "shell/wv2_com.hpp"

namespace corvanta::shell::wv2 {

class Window : public std::enable_shared_from_this<Window> {
public:
    // Called once when the Win32 window has been destroyed (closed by the user or torn down).
    using Destroyed = std::function<void(const std::string& label)>;

    // Creates the window, its web view and bridge, starts loading the configured address and shows
    // the window. On failure nothing stays on screen.
    static Result<std::shared_ptr<Window>> create(App& app, const WindowConfig& config,
                                                  ICoreWebView2Environment* environment, Destroyed destroyed);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::string title() const;
    // Shows the window, restores it when minimised and brings it to the front.
    void present();
    // Shows the page `url` (a menu entry's address) in the window.
    void show_page(const std::string& url);

    // Registers the window class; once per process, before the first create().
    static Result<void> register_class();

    struct Private;  // construction key, so only create() makes windows

    Window(Private, App& app, const WindowConfig& config, Destroyed destroyed);

private:
    Result<void> create_native_window();
    Result<void> create_web_view(ICoreWebView2Environment* environment);
    Result<void> set_up_web_view();
    void show();

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    void begin_document();
    void post_answer(std::uint64_t document, const std::string& key, std::uint64_t id, const std::string& envelope);
    void fit_web_view();
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void show_about();

    App& app_;
    WindowConfig config_;
    Destroyed destroyed_;
    HWND hwnd_ = nullptr;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    // Counts the top-level documents shown. Each document key is tied to the number of the
    // document shown when the key was first seen, so an answer to a call of an earlier document is
    // dropped, even when the call reached us after the next document had begun.
    std::uint64_t document_ = 0;
    // When the web process last failed, and whether a delayed reload is due.
    std::optional<std::chrono::steady_clock::time_point> last_process_end_;
    bool reload_due_ = false;
    std::unordered_map<std::string, std::uint64_t> document_keys_;
};

}  // namespace corvanta::shell::wv2
