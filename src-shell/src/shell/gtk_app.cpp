// The WebKitGTK backend: GTK windows with their pages, and the event loop.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "shell/gtk_backend.hpp"

namespace corvanta::shell {
namespace gtk {
namespace {

std::atomic<bool> g_loop_running{false};

// The longest the other pages of a window wait for the first page's load before they are created.
constexpr guint kOtherPagesDelayMs = 2000;

}  // namespace

GtkBackend::~GtkBackend() {
    for (auto& [label, state] : windows_) {
        g_signal_handlers_disconnect_by_data(state->window, state.get());
        gtk_widget_destroy(state->window);
    }
}

Result<void> GtkBackend::init() {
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

Result<int> GtkBackend::run_loop(std::function<Result<void>()> ready) {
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

Result<void> GtkBackend::create_window(const WindowConfig& config) {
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

bool GtkBackend::show_page(std::string_view label, std::string_view url) {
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

std::optional<std::string> GtkBackend::window_title(std::string_view label) {
    const auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return std::nullopt;
    const char* title = gtk_window_get_title(GTK_WINDOW(found->second->window));
    return std::string(title ? title : "");
}

bool GtkBackend::present_window(std::string_view label) {
    const auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return false;
    // Also shows a hidden window and de-iconifies a minimised one.
    gtk_window_present(GTK_WINDOW(found->second->window));
    return true;
}

void GtkBackend::set_icon(GtkWindow* window) {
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

void GtkBackend::on_window_destroyed(GtkWidget*, gpointer raw) {
    auto* state = static_cast<WindowState*>(raw);
    auto* self = state->backend;
    // The application ends when its last window has closed.
    self->windows_.erase(state->label);  // frees `state`
    if (self->windows_.empty() && self->loop_) g_main_loop_quit(self->loop_);
}

}  // namespace gtk

bool post_to_main(Task task) {
    if (!gtk::g_loop_running.load()) return false;  // `task` is destroyed here, unrun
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
    auto backend = std::make_unique<gtk::GtkBackend>(app);
    if (auto ready = backend->init(); !ready) return fail(ready.error());
    return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace corvanta::shell
