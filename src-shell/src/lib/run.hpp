// The one start function: assembles the application out of the shell and hands control to its
// event loop. What varies between the product and the test and benchmark programs comes in as a
// start-up description; product_startup() is the product's.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/dispatch.hpp"
#include "core/result.hpp"
#include "core/startup_options.hpp"
#include "lib/log_file.hpp"
#include "print_backend_factory.hpp"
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
    // Makes the print system the commands print through, given the window's web-view print route:
    // the product's is this platform's.
    std::function<std::shared_ptr<PrintBackend>(WebViewPrint)> print_backend = make_print_backend;
    // What the operator chose at start, applied to the built context (apply_startup_options).
    StartupOptions options;
    // The per-user single-instance name (platform/single_instance.hpp); empty: the product
    // identifier of the context. A second start under the same name brings the first one's window
    // to the front and exits 0.
    std::string instance_name;
    // The rotating log file in the user's log folder (lib/log_file.hpp), and its size limit per file.
    bool log_file = true;
    std::size_t log_file_limit = kLogFileLimit;
};

// The per-user settings file: "{user config folder}/com.corvanta.store/settings.json".
inline constexpr std::string_view kSettingsFolder = "com.corvanta.store";
inline constexpr std::string_view kSettingsFile = "settings.json";
// The largest settings file read; a larger one refuses the start. The file holds an address or two.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

// The start options from the arguments after the program name and the per-user settings file (a
// missing file is fine). Ends the process before anything has started: after --help with the
// usage on standard output and status 0; after a refusal with the reason and the usage on standard
// error and status kUsageStatus.
StartupOptions startup_options_or_exit(std::span<const std::string> args);

// The generated application context on an 8 MiB stack, no extra plug-ins, the command table as is.
Startup product_startup();

// The start-up of the program being linked, which main.cpp runs: product_startup() for corvanta
// (lib/program_startup.cpp); a program built for tests links its own.
Startup program_startup();

// Never returns after a successful start: the process ends from inside the event loop with the
// loop's exit status (0 after the last window has closed). Returns only after a start-up failure,
// whose report it has written to standard error; the caller then exits with kStartupFailureStatus.
void run(Startup startup);

inline constexpr int kStartupFailureStatus = 101;

}  // namespace corvanta
