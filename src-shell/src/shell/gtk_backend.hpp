// The WebKitGTK backend's own types, shared by its files: gtk_app.cpp (the backend, its windows and
// the event loop), gtk_pages.cpp (one web view per page, the error page, crash recovery),
// gtk_menus.cpp (the Go and Help menus) and gtk_bridge.cpp (the bridge and the local origin).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_resource.hpp"
#include "shell/shell.hpp"

namespace corvanta::shell::gtk {

inline constexpr const char* kScheme = "corvanta";
inline constexpr const char* kBridgeWorld = "corvanta-bridge";
inline constexpr const char* kHandlerName = "corvanta";

// The bridge scripts of every page view (gtk_bridge.cpp): the isolated world's and the page
// world's end of the channel.
extern const char* const kIsolatedBridge;
extern const char* const kPageTransport;

// The owners of GLib and WebKit resources.
template <class T>
using GRef = platform::UniqueResource<T*, g_object_unref>;  // one reference of a GObject
using GText = platform::UniqueResource<gchar*, g_free>;     // a string to be freed with g_free
using ReplyRef = platform::UniqueResource<WebKitScriptMessageReply*, webkit_script_message_reply_unref>;

template <class T>
inline GRef<T> ref_of(T* object) {
    return GRef<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

class GtkBackend;
struct WindowState;

// One web view of a window, created for one page (`url`) and kept for the window's life. The web
// view may keep the content manager alive after the window has gone: no message or signal may
// reach this state after it.
struct PageView {
    PageView() = default;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;
    ~PageView() {
        if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
        if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
        if (reload_source != 0) g_source_remove(reload_source);
    }

    WindowState* window = nullptr;
    std::string url;               // the page it was created for; it may have navigated since
    GRef<WebKitWebView> view;      // a reference of our own, so the view outlives this state
    GRef<WebKitUserContentManager> content;
    // When the web process last ended, and the pending delayed reload (0 for none).
    std::optional<std::chrono::steady_clock::time_point> last_termination;
    guint reload_source = 0;
    // The error page has just been put in place of a failed dashboard: the load that shows it is
    // not checked again (its main resource may still carry the failed answer).
    bool showing_unreachable = false;
    bool error_page_committed = false;
};

struct WindowState {
    WindowState() = default;
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;
    ~WindowState() {
        if (others_source != 0) g_source_remove(others_source);
    }

    GtkBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;   // owned by GTK's list of toplevels until destroyed
    GtkWidget* overlay = nullptr;  // holds the page views, the shown one on top
    std::vector<std::unique_ptr<PageView>> pages;
    PageView* shown = nullptr;
    // Pages still to be created once the first one's load has finished, and the fallback timer.
    std::vector<std::string> other_urls;
    guint others_source = 0;
    bool javascript = true;
    bool incognito = false;
};

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(App& app) : app_(app) {}
    ~GtkBackend() override;

    Result<void> init();

    Result<int> run_loop(std::function<Result<void>()> ready) override;

    Result<void> create_window(const WindowConfig& config) override;

    bool show_page(std::string_view label, std::string_view url) override;

    std::optional<std::string> window_title(std::string_view label) override;

    bool present_window(std::string_view label) override;

private:
    // ---- The window ----
    void set_icon(GtkWindow* window);

    static void on_window_destroyed(GtkWidget*, gpointer raw);

    // ---- Page views (gtk_pages.cpp) ----
    // A dashboard that cannot be loaded (no such name, refused, TLS, time-out, a 5xx answer) gets
    // our own page instead of the engine's, with the reason and the ways on.
    void connect_unreachable_page(WebKitWebView* view, PageView* page);

    static bool is_local_address(PageView* page, const char* uri);

    static void show_unreachable(PageView* page, const char* uri, const std::string& reason);

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer raw);

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer raw);

    static void add_script(WebKitUserContentManager* content, const char* source, const char* world);

    // The web view of the window's page `url`: the view created for that page, or nothing when
    // none has been created yet. (A view keeps its page's name when its page navigates.)
    static PageView* page_view_for(WindowState& state, std::string_view url);

    // Creates a web view with the bridge, the plug-in scripts and the local-origin handler, puts it
    // under the shown page and starts loading `url`.
    Result<PageView*> create_page_view(WindowState& state, std::string url);

    // Puts `page` on top of the window's other pages and gives it the focus. Nothing is loaded
    // again: every page keeps its document, its script state and its timers.
    static void show_page_view(WindowState& state, PageView& page);

    // Input goes to the topmost X window under the pointer: the shown view's must be the top one.
    static void raise_page_view(PageView& page);

    // The view of the window's page that address `uri` shows, if another view than `from` has it: the
    // same address, or for the local origin the same file (its root names "/index.html").
    PageView* other_page_view_for_address(WindowState& state, const PageView& from, std::string_view uri);

    // A page of the window that has a view of its own is never loaded in another view: the print
    // agent page would then run twice, and two agents would take the same jobs. Such a navigation
    // (a link or script on the dashboard that goes to the agent page, or the other way round) shows
    // that page's own view instead.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer raw);

    void create_other_pages(WindowState& state);

    static void on_first_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer raw);

    // A page whose web process has ended shows nothing and runs no script: load it again, so the
    // agent page goes back to polling. An end we asked for (TERMINATED_BY_API) is left alone.
    // Each page view on its own: the other pages of the window keep running.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer raw);

    // ---- Menus (gtk_menus.cpp) ----
    void add_help_menu(GtkWidget* bar, WindowState* state);

    void show_about(WindowState* state);
    // Help › Save diagnostics…: asks for a file, writes the bundle off the event loop, says how it went.
    void save_diagnostics(WindowState* state);

    // The window's "Go" menu: one entry per page, each showing its page. (Entries placed on the
    // bar itself would need a click held for half a second: GTK takes a quicker click on a bar item
    // as opening its menu.) Returns the bar item that holds the menu; other menus go beside it.
    static GtkWidget* go_menu(const WindowConfig& config, WindowState* state);

    static void on_menu_entry(GtkMenuItem* item, gpointer raw);

    // ---- The bridge and the local origin (gtk_bridge.cpp) ----
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer raw);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer raw);

    App& app_;
    GRef<WebKitWebsiteDataManager> data_manager_;
    GRef<WebKitWebContext> web_context_;
    GMainLoop* loop_ = nullptr;
    std::map<std::string, std::unique_ptr<WindowState>> windows_;
    std::optional<std::string> setup_error_;
};

}  // namespace corvanta::shell::gtk
