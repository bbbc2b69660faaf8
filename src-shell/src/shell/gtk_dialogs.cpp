/*
 * Reports an error to a user who may not see the console: one call tells whether standard error is
 * a terminal, the other shows the error in a modal dialog.
 */
#include <gtk/gtk.h>
#include <unistd.h>

#include "shell/dialogs.hpp"

namespace corvanta::shell {

// True when standard error is not attached to a terminal, because isatty returned 0.
bool started_without_terminal() { return ::isatty(STDERR_FILENO) == 0; }

void show_error_dialog(const std::string& title, const std::string& text) {
    // Without a usable display GTK cannot start, and the error is then dropped silently instead of
    // shown.
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Corvanta");
    // Runs its own nested loop until the dialog is closed, so this works even when no main loop is
    // running.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace corvanta::shell
