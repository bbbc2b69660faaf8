// One window of the WebView2 backend: a Win32 window sized in logical pixels, its web views (one
// per page of its menu, kept for the window's life), the bridge to App::deliver, and the embedded
// page files at the local origin. Main thread only.
#pragma once

#include "platform/win_handle.hpp"

#include <WebView2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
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
    // Shows the page `url` (a menu entry's address or the start page) in the window. A page with a
    // web view of its own is brought to the front without loading it again; any other address is
    // loaded in the view shown.
    void show_page(const std::string& url);

    // Registers the window class; once per process, before the first create().
    static Result<void> register_class();

    struct Private;  // construction key, so only create() makes windows

    Window(Private, App& app, const WindowConfig& config, Destroyed destroyed);

private:
    // One web view of the window, created for one page (`url`) and kept for the window's life.
    struct Page {
        std::string url;  // the page it was created for; it may have navigated since
        // The print agent page (the local origin) must go on running while another page is shown:
        // it is never hidden from the engine, only given no area (see docs/windows.md).
        bool keep_running = false;
        UINT_PTR reload_timer = 0;
        ComPtr<ICoreWebView2Controller> controller;
        ComPtr<ICoreWebView2> web_view;
        // Counts the top-level documents shown. Each document key is tied to the number of the
        // document shown when the key was first seen, so an answer to a call of an earlier document
        // is dropped, even when the call reached us after the next document had begun.
        std::uint64_t document = 0;
        std::unordered_map<std::string, std::uint64_t> document_keys;
        // When the web process last failed, and whether a delayed reload is due.
        std::optional<std::chrono::steady_clock::time_point> last_process_end;
        bool reload_due = false;
        // The dashboard's error page (wv2_error_page.hpp): the address of each watched navigation
        // under way, by its id (the completion does not name it); the address the error page
        // stands for, and its timer, which goes there again while the page is shown.
        std::unordered_map<UINT64, std::string> navigations;
        std::string unreachable_address;
        UINT_PTR retry_timer = 0;
    };

    Result<void> create_native_window();
    Page& add_page(std::string url);
    Result<void> create_first_page(ICoreWebView2Environment* environment);
    void create_other_pages();
    Result<void> set_up_page(Page& page);
    void show_page_view(Page& page);
    void apply_page_visibility();
    Page* page_for(std::string_view url);
    Page* other_page_for_address(const Page& from, std::string_view uri);
    void show();

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    void on_web_message(Page& page, ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_navigation_starting(Page& page, ICoreWebView2NavigationStartingEventArgs* args);
    void on_navigation_completed(Page& page, ICoreWebView2NavigationCompletedEventArgs* args);
    void show_unreachable(Page& page, const std::string& address, const std::string& reason);
    void start_retry(Page& page);
    void stop_retry(Page& page);
    static void begin_document(Page& page);
    void post_answer(Page& page, std::uint64_t document, const std::string& key, std::uint64_t id, const std::string& envelope);
    void fit_web_views();
    void on_process_failed(Page& page, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void show_about();
    // Help › Save diagnostics…: asks for a file, writes the bundle off the event loop, says how it went.
    void save_diagnostics();

    App& app_;
    WindowConfig config_;
    Destroyed destroyed_;
    HWND hwnd_ = nullptr;
    ComPtr<ICoreWebView2Environment> environment_;
    // Every page's view, in the order created (the start page first); never removed before the
    // window goes, so handlers may hold a Page* as long as the window lives.
    std::vector<std::unique_ptr<Page>> pages_;
    Page* shown_ = nullptr;
    // A page asked for before its view was created: shown as soon as it is.
    std::string wanted_;
};

}  // namespace corvanta::shell::wv2
