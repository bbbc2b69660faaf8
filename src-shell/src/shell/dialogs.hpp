// Messages for an operator who has no terminal: a program started from a desktop entry or a
// shortcut has nobody reading its standard error. GTK dialogs on Linux (gtk_dialogs.cpp),
// MessageBoxW on Windows (wv2_dialogs.cpp).
#pragma once

#include <string>

namespace corvanta::shell {

// True when standard error goes nowhere a person sees: not a terminal on Linux; on Windows not
// redirected to a file or pipe (a GUI program has no console of its own).
bool started_without_terminal();

// Shows a modal error message with `title` and `text` and waits until it is closed. Does nothing
// when no display can be opened. Before the event loop only (start-up refusals).
void show_error_dialog(const std::string& title, const std::string& text);

}  // namespace corvanta::shell
