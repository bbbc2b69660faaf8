// Start-up, in its fixed order: builder (opener plug-in, then the command table as the command
// handler), the application context built on its own 8 MiB-stack thread while this thread waits,
// the application, the event loop, and the window once the loop is ready.
//
// Test builds (CORVANTA_TEST_HOOKS, the corvanta-testapp executable only) read a few environment
// switches so that the tests can reach every start-up failure and point the window at a loopback
// dashboard. The product never reads them.
#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "lib/command_table.hpp"
#include "platform/thread.hpp"
#include "shell/shell.hpp"

#ifdef CORVANTA_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace corvanta {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

void fatal(const std::string& message) { std::cerr << "corvanta: fatal error: " << message << std::endl; }

// Ends the process now with `status`. The async run time's workers are not waited for: a print
// still running is lost, as intended (see shell::async_runtime).
[[noreturn]] void exit_now(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

Result<shell::AppContext> build_context() {
#ifdef CORVANTA_TEST_HOOKS
    return test_hooks::build_context();
#else
    return shell::generated_app_context();
#endif
}

std::size_t context_stack_size() {
#ifdef CORVANTA_TEST_HOOKS
    return test_hooks::context_stack_size(kContextStackSize);
#else
    return kContextStackSize;
#endif
}

}  // namespace

void run() {
    // 1-3: the builder with its plug-in and the command handler. The table and its services live
    // as long as the process (the handler serves every window until the end).
    shell::Builder builder;
    builder.plugin(shell::opener_plugin(/*intercept_links=*/true));
    auto* table = new CommandTable(CommandServices::production(), shell::async_runtime());
#ifdef CORVANTA_TEST_HOOKS
    builder.invoke_handler(test_hooks::command_handler(*table));
    for (auto& plugin : test_hooks::plugins()) builder.plugin(std::move(plugin));
#else
    builder.invoke_handler([table](CommandCall& call) { return table->handle(call); });
#endif

    // 4: the context, on a thread with a larger stack (the generated builder is one long function
    // with many temporaries).
    std::optional<shell::AppContext> context;
    auto started = platform::run_on_thread_and_wait("corvanta-context", context_stack_size(), [&context] {
        auto built = build_context();
        if (!built) {
            fatal(built.error());
            std::cerr << "corvanta: the generated application context failed during its creation" << std::endl;
            exit_now(kStartupFailureStatus);
        }
        context = std::move(*built);
    });
    if (!started) return fatal("unable to create thread with 8MiB stack: " + started.error());

    // 5: the application; no window yet.
    auto app = std::move(builder).build(std::move(*context));
    if (!app) return fatal("error while running the application: " + app.error());

    // 6-7: the loop on this (the main) thread; windows are created when it is ready. The event
    // handler is empty: the shell's defaults apply (the app ends when its last window closes).
    auto status = (*app)->run([](shell::RunEvent) {});
    if (!status) return fatal("Failed to setup app: " + status.error());
    exit_now(*status);
}

}  // namespace corvanta
