// The print commands in the event log: one line when a print is asked for (command, printer,
// document, copies and any other options) and one when it is answered (the answer text and how
// long it took), so an operator can match a failed label to its reason.
#pragma once

#include <chrono>
#include <functional>

#include "core/dispatch.hpp"
#include "core/print_backend.hpp"

namespace corvanta {

// Logs the calls of the print commands (any command whose name begins with "print_") that `inner`
// receives, and their answers, then hands each call on unchanged. `now` is the clock the duration
// is measured with.
CommandHandler with_print_log(CommandHandler inner,
                              std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);

// A progress sink that logs each line ("progress: {line}") before handing it to `inner`.
ProgressSink with_progress_log(ProgressSink inner);

}  // namespace corvanta
