// The WebKitGTK backend: GTK windows with their WebKitWebViews, the corvanta:// local origin, the
// bridge and the event loop.
//
// Pages. A window with a menu keeps one web view per page of its menu (the dashboard and the
// print agent page) for its whole life; the menu only changes which one is shown. The views lie
// on top of each other in a GtkOverlay, the shown one on top: all stay mapped, so WebKit counts
// none of them as hidden and throttles none of their timers, and the agent page goes on polling
// while the dashboard is shown. The shown page is created first; the others once its first load
// has finished (or after kOtherPagesDelay), so they do not slow its start.
//
// Bridge security. WebKitGTK shows a script message handler to every frame of a page, cross-origin
// iframes included, and the web view's URI only says what the main frame shows (and changes at
// commit, not when a document's scripts run). So the handler is registered in an isolated script
// world whose script is injected into the top frame only: page scripts (and frames) cannot reach
// it, and it adds the origin of the document it lives in to every call. The page's world talks to
// it through DOM events on its own document, which other-origin frames cannot touch.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "event_log.hpp"
#include "platform/opener.hpp"
#include "platform/unique_resource.hpp"
#include "shell/error_page.hpp"
#include "shell/scripts.hpp"
#include "shell/shell.hpp"

namespace corvanta::shell {
namespace {

constexpr const char* kScheme = "corvanta";
constexpr const char* kBridgeWorld = "corvanta-bridge";
constexpr const char* kHandlerName = "corvanta";

std::atomic<bool> g_loop_running{false};

// The longest the other pages of a window wait for the first page's load before they are created.
constexpr guint kOtherPagesDelayMs = 2000;

// The owners of GLib and WebKit resources.
template <class T>
using GRef = platform::UniqueResource<T*, g_object_unref>;  // one reference of a GObject
using GText = platform::UniqueResource<gchar*, g_free>;     // a string to be freed with g_free
using ReplyRef = platform::UniqueResource<WebKitScriptMessageReply*, webkit_script_message_reply_unref>;

template <class T>
GRef<T> ref_of(T* object) {
    return GRef<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The bridge script for the top frame's isolated world: the only code that can reach the message
// handler. It forwards calls from the page's world and answers back through DOM events.
constexpr const char* kIsolatedBridge = R"JS((function () {
  if (window.top !== window) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanta;
  if (!handler) return;
  function answer(text) { document.dispatchEvent(new CustomEvent('corvanta:answer', { detail: text })); }
  document.addEventListener('corvanta:call', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var newline = detail.indexOf('\n');
    if (newline < 0) return;
    var id = detail.slice(0, newline);
    // The origin of the document this world belongs to; custom schemes report "null" in WebKit.
    var origin = location.origin;
    if (location.protocol === 'corvanta:') origin = 'corvanta://' + location.host;
    handler.postMessage([origin, detail.slice(newline + 1)]).then(function (envelope) {
      answer(id + '\n' + envelope);
    }, function (error) {
      answer(id + '\n!' + (error && error.message !== undefined ? error.message : String(error)));
    });
  });
})();
)JS";

// The page world's end of that channel, substituted into the shared page bridge script.
constexpr const char* kPageTransport = R"JS((function () {
  var pending = new Map(), next = 1, dispatch = document.dispatchEvent.bind(document), Event = CustomEvent;
  document.addEventListener('corvanta:answer', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var newline = detail.indexOf('\n');
    var id = Number(detail.slice(0, newline));
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var body = detail.slice(newline + 1);
    if (body.charAt(0) === '!') call.reject(new Error(body.slice(1))); else call.resolve(body);
  });
  return function (text) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new Event('corvanta:call', { detail: id + '\n' + text }));
    });
  };
})())JS";

// A reply to one page call. WebKit objects belong to the main thread: the reply is used and
// released there. Should it be destroyed elsewhere (a post refused because the loop has ended and
// the process is exiting), it is deliberately leaked rather than touched from a foreign thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(ref_of(context)) {}
    PendingReply(PendingReply&&) noexcept = default;
    PendingReply& operator=(PendingReply&&) = delete;
    ~PendingReply() {
        if (on_main_thread()) return;
        // Leaked on purpose.
        static_cast<void>(reply_.release());
        static_cast<void>(context_.release());
    }

    // The page may have navigated or closed: WebKit then drops the answer.
    void send(const std::string& envelope) {
        if (!reply_) return;
        GRef<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

private:
    ReplyRef reply_;
    GRef<JSCContext> context_;
};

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
    ~GtkBackend() override {
        for (auto& [label, state] : windows_) {
            g_signal_handlers_disconnect_by_data(state->window, state.get());
            gtk_widget_destroy(state->window);
        }
    }

    Result<void> init() {
        const auto& identifier = app_.context().product.identifier;
        // The program name becomes the window's class (WM_CLASS, and the Wayland app id), which
        // desktops match against the desktop file "com.corvanta.store.desktop" for its icon and
        // launcher.
        g_set_prgname(identifier.c_str());
        if (!gtk_init_check(nullptr, nullptr)) return fail("GTK could not be initialised (is a display available?)");
        // Fixed per-user folders: without them localStorage of a custom-scheme origin is not kept.
        GText data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
        GText cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
        data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data_dir.get(), "base-cache-directory",
                                                            cache_dir.get(), nullptr));
        web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
        if (!web_context_) return fail("The web engine could not be started");
        webkit_web_context_register_uri_scheme(web_context_.get(), kScheme, &GtkBackend::on_scheme_request, this, nullptr);
        auto* security = webkit_web_context_get_security_manager(web_context_.get());
        // Secure, so the local page counts as a secure context (storage, crypto); CORS-enabled, so
        // its fetches to http and https servers work as from any other origin.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        return {};
    }

    Result<int> run_loop(std::function<Result<void>()> ready) override {
        struct ReadyCall {
            GtkBackend* self;
            std::function<Result<void>()> ready;
        } call{this, std::move(ready)};
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer raw) -> gboolean {
            auto* call = static_cast<ReadyCall*>(raw);
            if (auto ready = call->ready(); !ready) {
                call->self->setup_error_ = ready.error();
                g_main_loop_quit(call->self->loop_);
            } else if (call->self->windows_.empty()) {
                g_main_loop_quit(call->self->loop_);  // nothing to wait for
            }
            return G_SOURCE_REMOVE;
        }, &call, nullptr);
        g_loop_running.store(true);
        g_main_loop_run(loop_);
        g_loop_running.store(false);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        if (setup_error_) return fail(*setup_error_);
        return 0;
    }

    Result<void> create_window(const WindowConfig& config) override {
        if (windows_.contains(config.label)) return fail("a window labelled " + config.label + " exists already");
        auto state = std::make_unique<WindowState>();
        state->backend = this;
        state->label = config.label;
        state->javascript = config.javascript;
        state->incognito = config.incognito;

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        state->window = window;
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
        gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
        gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
        gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
        gtk_window_set_keep_below(GTK_WINDOW(window), config.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
        gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus);
        if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        if (config.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
        set_icon(GTK_WINDOW(window));
        // The pages lie in an overlay over an empty base; the base gives the overlay its size.
        state->overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(state->overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        if (config.menu.empty()) {
            gtk_container_add(GTK_CONTAINER(window), state->overlay);
        } else {
            // The menu bar sits above the web views; the window grows by its height, so the pages
            // still get the configured inner size.
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            GtkWidget* bar = gtk_menu_bar_new();
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), go_menu(config, state.get()));
            add_help_menu(bar, state.get());
            gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), state->overlay, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(window), box);
            gtk_widget_show_all(bar);
            int bar_height = 0;
            gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
            gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height + bar_height);
        }

        auto first = create_page_view(*state, config.url);
        if (!first) return fail(first.error());
        show_page_view(*state, **first);
        for (const auto& entry : config.menu)
            if (entry.url != config.url && std::ranges::find(state->other_urls, entry.url) == state->other_urls.end())
                state->other_urls.push_back(entry.url);
        if (!state->other_urls.empty()) {
            g_signal_connect((*first)->view.get(), "load-changed", G_CALLBACK(&GtkBackend::on_first_page_load), *first);
            state->others_source = g_timeout_add(kOtherPagesDelayMs, [](gpointer raw) -> gboolean {
                auto* state = static_cast<WindowState*>(raw);
                state->others_source = 0;
                state->backend->create_other_pages(*state);
                return G_SOURCE_REMOVE;
            }, state.get());
        }
        g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_window_destroyed), state.get());

        if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
        if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
        if (config.visible) gtk_widget_show_all(window);
        windows_.emplace(config.label, std::move(state));
        return {};
    }

    bool show_page(std::string_view label, std::string_view url) override {
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return false;
        auto& state = *found->second;
        PageView* page = page_view_for(state, url);
        if (!page) {
            // Not created yet (the first page is still loading): create it now.
            auto created = create_page_view(state, std::string(url));
            if (!created) {
                std::fprintf(stderr, "corvanta: %s\n", created.error().c_str());
                return false;
            }
            std::erase(state.other_urls, std::string(url));
            page = *created;
        }
        show_page_view(state, *page);
        return true;
    }

    std::optional<std::string> window_title(std::string_view label) override {
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return std::nullopt;
        const char* title = gtk_window_get_title(GTK_WINDOW(found->second->window));
        return std::string(title ? title : "");
    }

    bool present_window(std::string_view label) override {
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return false;
        // Also shows a hidden window and de-iconifies a minimised one.
        gtk_window_present(GTK_WINDOW(found->second->window));
        return true;
    }

private:
    // ---- The dashboard's error page ----
    // A dashboard that cannot be loaded (no such name, refused, TLS, time-out, a 5xx answer) gets
    // our own page instead of the engine's, with the reason and the ways on.
    void connect_unreachable_page(WebKitWebView* view, PageView* page) {
        g_signal_connect(view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), page);
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), page);
    }

    static bool is_local_address(PageView* page, const char* uri) {
        return uri && std::string_view(uri).starts_with(page->window->backend->app_.context().local_origin);
    }

    static void show_unreachable(PageView* page, const char* uri, const std::string& reason) {
        const auto& context = page->window->backend->app_.context();
        log_event("window " + page->window->label + ": the dashboard at " + address_for_log(uri) + " cannot be reached: " + reason);
        const auto html = unreachable_page_html(uri, reason, agent_page_url(context), context.unreachable_retry);
        // Loaded as the failed address's content: "Try again" then simply goes to that address.
        page->showing_unreachable = true;
        webkit_web_view_load_alternate_html(page->view.get(), html.c_str(), uri, uri);
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer raw) {
        auto* page = static_cast<PageView*>(raw);
        // A load replaced by another (a click during loading, a download) is no failure.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
            g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) || is_local_address(page, uri))
            return FALSE;
        show_unreachable(page, uri, error && error->message ? error->message : "the page could not be loaded");
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer raw) {
        auto* page = static_cast<PageView*>(raw);
        // The error page's own load commits; from then on the next load is checked again.
        if (event == WEBKIT_LOAD_COMMITTED && page->showing_unreachable) {
            page->showing_unreachable = false;
            page->error_page_committed = true;
            return;
        }
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (std::exchange(page->error_page_committed, false)) return;
        const char* uri = webkit_web_view_get_uri(view);
        if (is_local_address(page, uri)) return;
        auto* resource = webkit_web_view_get_main_resource(view);
        auto* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
        const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
        if (status >= 500 && status <= 599) show_unreachable(page, uri, server_error_reason(static_cast<int>(status)));
    }

    // ---- The Help menu ----
    void add_help_menu(GtkWidget* bar, WindowState* state) {
        const auto& help = app_.context().help;
        GtkWidget* menu = gtk_menu_new();
        if (!help.log_folder.empty()) {
            GtkWidget* folder = gtk_menu_item_new_with_mnemonic("Open _log folder");
            g_signal_connect(folder, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer raw) {
                auto* state = static_cast<WindowState*>(raw);
                const auto& folder = state->backend->app_.context().help.log_folder;
                if (auto opened = platform::open_address(folder); !opened)
                    log_event("the log folder " + folder + " could not be opened: " + opened.error());
            }), state);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), folder);
        }
        GtkWidget* about = gtk_menu_item_new_with_mnemonic("_About Corvanta");
        g_signal_connect(about, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer raw) {
            static_cast<WindowState*>(raw)->backend->show_about(static_cast<WindowState*>(raw));
        }), state);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), about);
        GtkWidget* title = gtk_menu_item_new_with_mnemonic("_Help");
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
        gtk_widget_show_all(title);
    }

    void show_about(WindowState* state) {
        const auto& context = app_.context();
        std::string text = "Web engine: WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
        for (const auto& [label, value] : context.help.about) text += "\n" + label + ": " + value;
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(state->window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_CLOSE, "%s %s", context.product.name.c_str(),
                                                   context.product.version.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), ("About " + context.product.name + " " + context.product.version).c_str());
        // Selectable, so an operator can copy the lines into a support request.
        if (auto* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(area));
            for (GList* child = children; child; child = child->next)
                if (GTK_IS_LABEL(child->data)) gtk_label_set_selectable(GTK_LABEL(child->data), TRUE);
            g_list_free(children);
        }
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    static void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
        auto* script = world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                                nullptr, nullptr)
                             : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // The web view of the window's page `url`: the view created for that page, or nothing when
    // none has been created yet. (A view keeps its page's name when its page navigates.)
    static PageView* page_view_for(WindowState& state, std::string_view url) {
        for (auto& page : state.pages)
            if (page->url == url) return page.get();
        return nullptr;
    }

    // Creates a web view with the bridge, the plug-in scripts and the local-origin handler, puts it
    // under the shown page and starts loading `url`.
    Result<PageView*> create_page_view(WindowState& state, std::string url) {
        auto page = std::make_unique<PageView>();
        page->window = &state;
        page->url = std::move(url);
        page->content.reset(webkit_user_content_manager_new());
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(page->content.get(), kHandlerName,
                                                                                    kBridgeWorld))
            return fail("the bridge could not be registered for window " + state.label);
        g_signal_connect(page->content.get(), "script-message-with-reply-received::corvanta",
                         G_CALLBACK(&GtkBackend::on_script_message), page.get());
        add_script(page->content.get(), kIsolatedBridge, kBridgeWorld);
        add_script(page->content.get(), page_bridge_script(kPageTransport).c_str(), nullptr);
        for (const auto& script : app_.plugin_init_scripts()) add_script(page->content.get(), script.c_str(), nullptr);

        GRef<WebKitSettings> settings(webkit_settings_new());
        webkit_settings_set_enable_javascript(settings.get(), state.javascript);
        webkit_settings_set_enable_developer_extras(settings.get(), kDeveloperTools ? TRUE : FALSE);
        // Only the top frame may open windows; it still asks the shell (which creates none).
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                  "user-content-manager", page->content.get(), "settings",
                                                  settings.get(), "is-ephemeral", state.incognito, nullptr));
        if (!view) return fail("the web view of window " + state.label + " could not be created");
        page->view = ref_of(view);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated), page.get());
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), page.get());
        connect_unreachable_page(view, page.get());
        // TRUE: handled, so no menu opens (its entries include "Reload" and "Back").
        if (!kDeveloperTools)
            g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                                                  gpointer) -> gboolean { return TRUE; }),
                             nullptr);
        // Added at the bottom: a page created later does not cover the shown one.
        gtk_overlay_add_overlay(GTK_OVERLAY(state.overlay), GTK_WIDGET(view));
        gtk_overlay_reorder_overlay(GTK_OVERLAY(state.overlay), GTK_WIDGET(view), 0);
        gtk_widget_show(GTK_WIDGET(view));
        if (state.shown) raise_page_view(*state.shown);
        webkit_web_view_load_uri(view, page->url.c_str());
        state.pages.push_back(std::move(page));
        return state.pages.back().get();
    }

    // Puts `page` on top of the window's other pages and gives it the focus. Nothing is loaded
    // again: every page keeps its document, its script state and its timers.
    static void show_page_view(WindowState& state, PageView& page) {
        state.shown = &page;
        gtk_overlay_reorder_overlay(GTK_OVERLAY(state.overlay), GTK_WIDGET(page.view.get()), -1);
        raise_page_view(page);
        gtk_widget_grab_focus(GTK_WIDGET(page.view.get()));
    }

    // Input goes to the topmost X window under the pointer: the shown view's must be the top one.
    static void raise_page_view(PageView& page) {
        if (GdkWindow* holder = gtk_widget_get_parent_window(GTK_WIDGET(page.view.get())))
            if (holder != gtk_widget_get_window(page.window->overlay)) gdk_window_raise(holder);
    }

    // The view of the window's page that address `uri` shows, if another view than `from` has it: the
    // same address, or for the local origin the same file (its root names "/index.html").
    PageView* other_page_view_for_address(WindowState& state, const PageView& from, std::string_view uri) {
        std::string target(uri.substr(0, uri.find('#')));
        const auto& local = app_.context().local_origin;
        if (target.starts_with(local + "/") || target == local) {
            const auto path = std::string_view(target).substr(local.size());
            target = local + local_file_key_of_path(path.substr(0, path.find('?')));
        }
        for (auto& page : state.pages)
            if (page.get() != &from && page->url.substr(0, page->url.find('#')) == target) return page.get();
        return nullptr;
    }

    // A page of the window that has a view of its own is never loaded in another view: the print
    // agent page would then run twice, and two agents would take the same jobs. Such a navigation
    // (a link or script on the dashboard that goes to the agent page, or the other way round) shows
    // that page's own view instead.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer raw) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* page = static_cast<PageView*>(raw);
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        auto& state = *page->window;
        PageView* own = uri ? state.backend->other_page_view_for_address(state, *page, uri) : nullptr;
        if (!own) return FALSE;  // WebKit's default decision
        webkit_policy_decision_ignore(decision);
        // Not from inside the signal: showing moves widgets and focus.
        auto* shown = new std::pair<GtkBackend*, std::string>(state.backend, state.label + '\n' + own->url);
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer raw) -> gboolean {
            auto* request = static_cast<std::pair<GtkBackend*, std::string>*>(raw);
            const auto newline = request->second.find('\n');
            request->first->show_page(request->second.substr(0, newline), request->second.substr(newline + 1));
            return G_SOURCE_REMOVE;
        }, shown, [](gpointer raw) { delete static_cast<std::pair<GtkBackend*, std::string>*>(raw); });
        return TRUE;
    }

    void create_other_pages(WindowState& state) {
        if (state.others_source != 0) {
            g_source_remove(state.others_source);
            state.others_source = 0;
        }
        for (auto& url : std::exchange(state.other_urls, {})) {
            if (page_view_for(state, url)) continue;
            if (auto created = create_page_view(state, url); !created)
                std::fprintf(stderr, "corvanta: %s\n", created.error().c_str());
        }
    }

    static void on_first_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer raw) {
        if (event != WEBKIT_LOAD_FINISHED) return;  // also follows a failed load
        auto* page = static_cast<PageView*>(raw);
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&GtkBackend::on_first_page_load), raw);
        page->window->backend->create_other_pages(*page->window);
    }

    // The window's "Go" menu: one entry per page, each showing its page. (Entries placed on the
    // bar itself would need a click held for half a second: GTK takes a quicker click on a bar item
    // as opening its menu.) Returns the bar item that holds the menu; other menus go beside it.
    static GtkWidget* go_menu(const WindowConfig& config, WindowState* state) {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& entry : config.menu) {
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
            g_object_set_data_full(G_OBJECT(item), "corvanta-url", g_strdup(entry.url.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(&GtkBackend::on_menu_entry), state);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        GtkWidget* title = gtk_menu_item_new_with_mnemonic(config.menu_title.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        return title;
    }

    static void on_menu_entry(GtkMenuItem* item, gpointer raw) {
        auto* state = static_cast<WindowState*>(raw);
        const auto* url = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvanta-url"));
        if (url) state->backend->show_page(state->label, url);
    }

    void set_icon(GtkWindow* window) {
        // The icons are made by the Windows build; on Linux a missing one only means no icon.
        const auto* icon = app_.context().find_icon("icons/32x32.png");
        if (!icon || icon->bytes.empty()) return;
        GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        if (gdk_pixbuf_loader_write(loader.get(), icon->bytes.data(), icon->bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window, pixbuf);
        } else {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        }
    }

    // A page whose web process has ended shows nothing and runs no script: load it again, so the
    // agent page goes back to polling. An end we asked for (TERMINATED_BY_API) is left alone.
    // Each page view on its own: the other pages of the window keep running.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer raw) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        auto* page = static_cast<PageView*>(raw);
        const auto now = std::chrono::steady_clock::now();
        const auto delay = reload_delay(page->last_termination, now);
        page->last_termination = now;
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory";
        std::fprintf(stderr, "corvanta: the web process of window %s ended (%s); the page is loaded again\n",
                     page->window->label.c_str(), why);
        log_event("window " + page->window->label + ": the web process of " + page->url + " ended (" + why +
                  "); the page is loaded again" +
                  (delay.count() == 0 ? std::string() : " in " + std::to_string(delay.count()) + " ms"));
        if (page->reload_source != 0) return;  // a reload is already due
        if (delay.count() == 0) return webkit_web_view_reload(page->view.get());
        page->reload_source = g_timeout_add(static_cast<guint>(delay.count()), [](gpointer raw) -> gboolean {
            auto* page = static_cast<PageView*>(raw);
            page->reload_source = 0;
            webkit_web_view_reload(page->view.get());
            return G_SOURCE_REMOVE;
        }, page);
    }

    static void on_window_destroyed(GtkWidget*, gpointer raw) {
        auto* state = static_cast<WindowState*>(raw);
        auto* self = state->backend;
        // The application ends when its last window has closed.
        self->windows_.erase(state->label);  // frees `state`
        if (self->windows_.empty() && self->loop_) g_main_loop_quit(self->loop_);
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer raw) {
        auto* page = static_cast<PageView*>(raw);
        PendingReply pending(reply, jsc_value_get_context(value));
        std::string origin, text;
        if (jsc_value_is_array(value)) {
            GRef<JSCValue> first(jsc_value_object_get_property_at_index(value, 0));
            GRef<JSCValue> second(jsc_value_object_get_property_at_index(value, 1));
            if (jsc_value_is_string(first.get()) && jsc_value_is_string(second.get())) {
                origin = GText(jsc_value_to_string(first.get())).get();
                text = GText(jsc_value_to_string(second.get())).get();
            }
        }
        auto message = parse_bridge_message(text);
        if (!message) {
            pending.send(answer_envelope(false, nlohmann::json(message.error()).dump()));
            return TRUE;
        }
        // The sink may run on a worker thread (print tasks): the reply then travels through the
        // one post function and is used on the main thread.
        auto holder = std::make_shared<std::optional<PendingReply>>(std::move(pending));
        CommandCall call;
        call.command = std::move(message->command);
        call.payload = std::move(message->payload);
        call.responder = Responder([holder](bool resolved, std::string json_text) {
            if (!holder->has_value()) return;
            PendingReply reply = std::move(**holder);
            holder->reset();
            auto envelope = answer_envelope(resolved, json_text);
            if (on_main_thread()) return reply.send(envelope);
            post_to_main([reply = std::move(reply), envelope = std::move(envelope)]() mutable { reply.send(envelope); });
        });
        // Every page of the window calls as the window: the admission rule decides by origin.
        page->window->backend->app_.deliver(std::move(call), Caller{page->window->label, origin});
        return TRUE;
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer raw) {
        auto* self = static_cast<GtkBackend*>(raw);
        const auto& context = self->app_.context();
        const auto local = parse_origin(context.local_origin);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // Only our own pages may read these files: a page of another origin that fetches them sends
        // its Origin header. (Navigations and plain subresource loads carry none.)
        bool allowed = parse_origin(uri ? uri : "") == local;
        if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* origin = soup_message_headers_get_one(headers, "Origin"))
                allowed = allowed && parse_origin(origin) == local;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        const EmbeddedFile* file = allowed ? context.find_file(local_file_key_of_path(path ? path : "")) : nullptr;
        static constexpr std::string_view kForbidden = "Forbidden", kNotFound = "Not Found";
        const std::string_view body = file ? std::string_view() : (allowed ? kNotFound : kForbidden);
        const void* data = file ? static_cast<const void*>(file->bytes.data()) : body.data();
        const gsize size = file ? file->bytes.size() : body.size();
        // The bytes are static (embedded in the executable), so the stream borrows them.
        GRef<GInputStream> stream(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr));
        GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        if (file) {
            webkit_uri_scheme_response_set_content_type(response.get(), std::string(file->mime_type).c_str());
            webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        } else {
            webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
            webkit_uri_scheme_response_set_status(response.get(), allowed ? 404 : 403, std::string(body).c_str());
        }
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    App& app_;
    GRef<WebKitWebsiteDataManager> data_manager_;
    GRef<WebKitWebContext> web_context_;
    GMainLoop* loop_ = nullptr;
    std::map<std::string, std::unique_ptr<WindowState>> windows_;
    std::optional<std::string> setup_error_;
};

}  // namespace

bool post_to_main(Task task) {
    if (!g_loop_running.load()) return false;  // `task` is destroyed here, unrun
    auto* owned = new Task(std::move(task));
    // g_main_context_invoke_full frees the payload through the destroy notify whether or not it
    // ran, so nothing leaks when the source is dropped.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer raw) -> gboolean {
            (*static_cast<Task*>(raw))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer raw) { delete static_cast<Task*>(raw); });
    return true;
}

Result<std::unique_ptr<Backend>> create_backend(App& app) {
    auto backend = std::make_unique<GtkBackend>(app);
    if (auto ready = backend->init(); !ready) return fail(ready.error());
    return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace corvanta::shell
