// The one start function: assembles the application out of the shell and hands control to its
// event loop. What varies between the product and the test and benchmark programs comes in as a
// start-up description; product_startup() is the product's.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "result.hpp"
#include "shell/app_context.hpp"
#include "shell/shell.hpp"

namespace corvanta {

// The generated context builder is one long function with many temporaries.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct Startup {
    // Builds the application context; runs on its own thread with `context_stack_size` of stack.
    std::function<Result<shell::AppContext>()> build_context;
    std::size_t context_stack_size = kContextStackSize;
    // Plug-ins added after the opener plug-in.
    std::vector<shell::Plugin> plugins;
    // Receives the command table's handler and returns the handler the shell uses; empty keeps
    // the table's handler as it is.
    std::function<CommandHandler(CommandHandler table)> wrap_commands;
    // The per-user single-instance name (platform/single_instance.hpp); empty: the product
    // identifier of the context. A second start under the same name brings the first one's window
    // to the front and exits 0.
    std::string instance_name;
};

// The generated application context on an 8 MiB stack, no extra plug-ins, the command table as is.
Startup product_startup();

// Never returns after a successful start: the process ends from inside the event loop with the
// loop's exit status (0 after the last window has closed). Returns only after a start-up failure,
// whose report it has written to standard error; the caller then exits with kStartupFailureStatus.
void run(Startup startup);

inline constexpr int kStartupFailureStatus = 101;

}  // namespace corvanta
