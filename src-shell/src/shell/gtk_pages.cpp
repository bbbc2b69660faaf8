// The pages of a WebKitGTK window: one web view per page, the dashboard's error page and the
// reload of a page whose web process ended.
//
// Pages. A window with a menu keeps one web view per page of its menu (the dashboard and the
// print agent page) for its whole life; the menu only changes which one is shown. The views lie
// on top of each other in a GtkOverlay, the shown one on top: all stay mapped, so WebKit counts
// none of them as hidden and throttles none of their timers, and the agent page goes on polling
// while the dashboard is shown. The shown page is created first; the others once its first load
// has finished (or after kOtherPagesDelay), so they do not slow its start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/event_log.hpp"
#include "shell/error_page.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/scripts.hpp"

namespace corvanta::shell::gtk {

// A dashboard that cannot be loaded (no such name, refused, TLS, time-out, a 5xx answer) gets
// our own page instead of the engine's, with the reason and the ways on.
void GtkBackend::connect_unreachable_page(WebKitWebView* view, PageView* page) {
    g_signal_connect(view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), page);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), page);
}

bool GtkBackend::is_local_address(PageView* page, const char* uri) {
    return uri && std::string_view(uri).starts_with(page->window->backend->app_.context().local_origin);
}

void GtkBackend::show_unreachable(PageView* page, const char* uri, const std::string& reason) {
    const auto& context = page->window->backend->app_.context();
    log_event("window " + page->window->label + ": the dashboard at " + address_for_log(uri) + " cannot be reached: " + reason);
    const auto html = unreachable_page_html(uri, reason, agent_page_url(context), context.unreachable_retry);
    // Loaded as the failed address's content: "Try again" then simply goes to that address.
    page->showing_unreachable = true;
    webkit_web_view_load_alternate_html(page->view.get(), html.c_str(), uri, uri);
}

gboolean GtkBackend::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer raw) {
    auto* page = static_cast<PageView*>(raw);
    // A load replaced by another (a click during loading, a download) is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) || is_local_address(page, uri))
        return FALSE;
    show_unreachable(page, uri, error && error->message ? error->message : "the page could not be loaded");
    return TRUE;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer raw) {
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

void GtkBackend::add_script(WebKitUserContentManager* content, const char* source, const char* world) {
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
PageView* GtkBackend::page_view_for(WindowState& state, std::string_view url) {
    for (auto& page : state.pages)
        if (page->url == url) return page.get();
    return nullptr;
}

// Creates a web view with the bridge, the plug-in scripts and the local-origin handler, puts it
// under the shown page and starts loading `url`.
Result<PageView*> GtkBackend::create_page_view(WindowState& state, std::string url) {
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
void GtkBackend::show_page_view(WindowState& state, PageView& page) {
    state.shown = &page;
    gtk_overlay_reorder_overlay(GTK_OVERLAY(state.overlay), GTK_WIDGET(page.view.get()), -1);
    raise_page_view(page);
    gtk_widget_grab_focus(GTK_WIDGET(page.view.get()));
}

// Input goes to the topmost X window under the pointer: the shown view's must be the top one.
void GtkBackend::raise_page_view(PageView& page) {
    if (GdkWindow* holder = gtk_widget_get_parent_window(GTK_WIDGET(page.view.get())))
        if (holder != gtk_widget_get_window(page.window->overlay)) gdk_window_raise(holder);
}

// The view of the window's page that address `uri` shows, if another view than `from` has it: the
// same address, or for the local origin the same file (its root names "/index.html").
PageView* GtkBackend::other_page_view_for_address(WindowState& state, const PageView& from, std::string_view uri) {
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
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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

void GtkBackend::create_other_pages(WindowState& state) {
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

void GtkBackend::on_first_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer raw) {
    if (event != WEBKIT_LOAD_FINISHED) return;  // also follows a failed load
    auto* page = static_cast<PageView*>(raw);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&GtkBackend::on_first_page_load), raw);
    page->window->backend->create_other_pages(*page->window);
}

// A page whose web process has ended shows nothing and runs no script: load it again, so the
// agent page goes back to polling. An end we asked for (TERMINATED_BY_API) is left alone.
// Each page view on its own: the other pages of the window keep running.
void GtkBackend::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer raw) {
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

}  // namespace corvanta::shell::gtk
