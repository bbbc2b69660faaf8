// The menus of a WebKitGTK window: Go (one entry per page) and Help (the log folder, the diagnostics
// bundle, About).
#include <filesystem>
#include <optional>

#include "core/event_log.hpp"
#include "platform/opener.hpp"
#include "shell/gtk_backend.hpp"

namespace corvanta::shell {

std::string web_engine_description() {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
}

namespace gtk {

void GtkBackend::add_help_menu(GtkWidget* bar, WindowState* state) {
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
    if (help.save_diagnostics) {
        GtkWidget* diagnostics = gtk_menu_item_new_with_mnemonic("Save _diagnostics…");
        g_signal_connect(diagnostics, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer raw) {
            static_cast<WindowState*>(raw)->backend->save_diagnostics(static_cast<WindowState*>(raw));
        }), state);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), diagnostics);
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

void GtkBackend::show_about(WindowState* state) {
    const auto& context = app_.context();
    std::string text = "Web engine: " + web_engine_description();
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

void GtkBackend::save_diagnostics(WindowState* state) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new("Save diagnostics", GTK_WINDOW(state->window), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                     "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "corvanta-diagnostics.zip");
    std::optional<std::filesystem::path> zip;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            zip = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(chooser);
    if (!zip) return;
    // Listing the printers and their capabilities can take seconds: a worker writes the bundle, and
    // the outcome comes back to the loop to be shown (without a parent: the window may be gone).
    async_runtime().spawn([save = app_.context().help.save_diagnostics, zip = *zip] {
        auto written = save(zip);
        const std::string text = written ? "Diagnostics saved to " + zip.string() : written.error();
        post_to_main([ok = bool(written), text] {
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, ok ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR,
                                                       GTK_BUTTONS_CLOSE, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), "Save diagnostics");
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
        });
    });
}

// The window's "Go" menu: one entry per page, each showing its page. (Entries placed on the
// bar itself would need a click held for half a second: GTK takes a quicker click on a bar item
// as opening its menu.) Returns the bar item that holds the menu; other menus go beside it.
GtkWidget* GtkBackend::go_menu(const WindowConfig& config, WindowState* state) {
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

void GtkBackend::on_menu_entry(GtkMenuItem* item, gpointer raw) {
    auto* state = static_cast<WindowState*>(raw);
    const auto* url = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvanta-url"));
    if (url) state->backend->show_page(state->label, url);
}

}  // namespace gtk
}  // namespace corvanta::shell
