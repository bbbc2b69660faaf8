// Start-up, in its fixed order: builder (opener plug-in, then the command table as the command
// handler), the application context built on its own large-stack thread while this thread waits,
// the application, the event loop, and the window once the loop is ready.
#include "lib/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

#include "core/event_log.hpp"
#include "lib/about.hpp"
#include "lib/command_table.hpp"
#include "lib/diagnostics.hpp"
#include "lib/log_file.hpp"
#include "lib/print_log.hpp"
#include "platform/filesystem.hpp"
#include "platform/os_version.hpp"
#include "platform/single_instance.hpp"
#include "platform/temp_file.hpp"
#include "platform/thread.hpp"
#include "print_backend_factory.hpp"
#include "shell/dialogs.hpp"
#include "shell/web_view_printer.hpp"

namespace corvanta {
namespace {

void fatal(const std::string& message) {
    std::cerr << "corvanta: fatal error: " << message << std::endl;
    log_event("start-up failed: " + message);
}

// Ends the process now with `status`. The async run time's workers are not waited for: a print
// still running is lost, as intended (see shell::async_runtime).
[[noreturn]] void exit_now(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Where the per-user settings file is, for texts that tell the operator how to fix a start.
std::string settings_file_hint() {
    const auto file = std::filesystem::path(std::string(kSettingsFolder)) / std::string(kSettingsFile);
    auto folder = platform::user_config_directory();
    return platform::path_to_text(folder ? *folder / file : file);
}

[[noreturn]] void refuse(const std::string& reason) {
    std::cerr << "corvanta: " << reason << "\n" << startup_usage_text() << std::flush;
    if (auto folder = log_folder(); folder && open_log_file(*folder)) log_event("start refused: " + reason);
    // Started from a desktop entry or a shortcut, nobody reads standard error.
    if (shell::started_without_terminal()) {
        const bool about_the_dashboard = reason.find("dashboard") != std::string::npos ||
                                         reason.find(kSettingsFile) != std::string::npos;
        shell::show_error_dialog("Corvanta cannot start",
                                 about_the_dashboard ? reason + "\n\nSet the dashboard address with --dashboard or in " +
                                                           settings_file_hint() + "."
                                                     : reason + "\n\n" + startup_usage_text());
    }
    exit_now(kUsageStatus);
}

// The settings file's text; nothing when there is none. Only a regular file of at most
// kSettingsFileLimit is read: a FIFO there would hang the start, /dev/zero would never end.
Result<std::optional<std::string>> read_settings(const std::filesystem::path& path) {
    return platform::read_small_regular_file(path, kSettingsFileLimit);
}

// What the diagnostics bundle is made of. Without a page state file the bundle says so.
DiagnosticsSources diagnostics_sources(std::vector<std::pair<std::string, std::string>> about,
                                       std::optional<std::filesystem::path> logs, PrintBackend* backend) {
    DiagnosticsSources sources;
    sources.log_folder = std::move(logs);
    sources.about = std::move(about);
    sources.web_engine = shell::web_engine_description();
    sources.operating_system = platform::os_description();
    sources.print_backend = backend;
    if (auto state = page_state_path()) sources.page_state_file = *state;
    return sources;
}

// `corvanta --diagnostics FILE`: the bundle, written without a window, then the exit status.
[[noreturn]] void write_diagnostics_and_exit(Startup& startup, const std::string& file) {
    auto folder = log_folder();
    const std::string folder_text = folder ? platform::path_to_text(*folder) : std::string();
    auto backend = startup.print_backend(shell::web_view_print());
    const auto about = about_lines(startup.options.dashboard.value_or("(built-in)"), folder_text);
    auto written = write_diagnostics(platform::path_from_text(file),
                                     diagnostics_sources(about, folder ? std::optional(*folder) : std::nullopt, backend.get()));
    if (!written) {
        std::cerr << "corvanta: " << written.error() << std::endl;
        exit_now(1);
    }
    std::cout << "Diagnostics written to " << file << std::endl;
    exit_now(0);
}

}  // namespace

StartupOptions startup_options_or_exit(std::span<const std::string> args) {
    // The command line on its own first: --help and a bad argument do not depend on the file.
    auto from_args = parse_startup_options(args, std::nullopt);
    if (!from_args) refuse(from_args.error());
    if (from_args->help) {
        std::cout << startup_usage_text();
        exit_now(0);
    }
    if (from_args->version) {
        std::cout << "corvanta " << kVersion << "\n";
        exit_now(0);
    }
    auto folder = platform::user_config_directory();
    if (!folder) return *from_args;  // no settings folder, so no settings file
    const auto path = *folder / platform::path_from_text(std::string(kSettingsFolder)) /
                      platform::path_from_text(std::string(kSettingsFile));
    auto settings = read_settings(path);
    if (!settings) refuse(platform::path_to_text(path) + ": " + settings.error());
    auto options = parse_startup_options(args, *settings);
    if (!options) refuse(platform::path_to_text(path) + ": " + options.error());
    return *options;
}

Startup product_startup() {
    Startup startup;
    startup.build_context = [] { return shell::generated_app_context(); };
    return startup;
}

void run(Startup startup) {
    if (startup.options.diagnostics_file) write_diagnostics_and_exit(startup, *startup.options.diagnostics_file);
    // The log file first, so every later failure is in it. Without one the agent still runs.
    std::string log_folder_text;
    if (startup.log_file) {
        auto folder = log_folder();
        auto opened = folder ? open_log_file(*folder, startup.log_file_limit) : Result<void>(fail(folder.error()));
        if (opened) {
            log_folder_text = platform::path_to_text(*folder);
        } else {
            std::cerr << "corvanta: no log file: " << opened.error() << std::endl;
        }
    }
    log_event("start: corvanta " + std::string(kVersion) + ", dashboard " +
              (startup.options.dashboard ? address_for_log(*startup.options.dashboard) : std::string("(built-in)")) +
              ", page " + (startup.options.page == StartPage::Agent ? "agent" : "dashboard"));

    // 1-3: the builder with its plug-in and the command handler. The table and its services live
    // as long as the process (the handler serves every window until the end). The print commands
    // and their progress lines also go to the log.
    shell::Builder builder;
    builder.plugin(shell::opener_plugin(/*intercept_links=*/true));
    for (auto& plugin : startup.plugins) builder.plugin(std::move(plugin));
    // The agent page reports its settings and recent jobs for the diagnostics bundle.
    if (auto state = page_state_path()) builder.plugin(diagnostics_plugin(*state));
    std::shared_ptr<PrintBackend> backend = startup.print_backend(shell::web_view_print());
    CommandServices services(backend);
    services.progress = with_progress_log(std::move(services.progress));
    auto* table = new CommandTable(std::move(services), shell::async_runtime());
    auto handler = table->handler();
    handler = startup.wrap_commands ? startup.wrap_commands(std::move(handler)) : std::move(handler);
    builder.invoke_handler(with_print_log(std::move(handler)));

    // 4: the context, on a thread with a larger stack (the generated builder is one long function
    // with many temporaries).
    std::optional<shell::AppContext> context;
    auto started = platform::run_on_thread_and_wait("corvanta-context", startup.context_stack_size, [&] {
        auto built = startup.build_context();
        if (built) {
            const auto* main_window = built->find_window(shell::kMainWindow);
            const std::string dashboard = startup.options.dashboard.value_or(main_window ? main_window->url : "");
            if (auto applied = shell::apply_startup_options(*built, startup.options); !applied) built = fail(applied.error());
            if (built) {
                built->help.log_folder = log_folder_text;
                built->help.about = about_lines(dashboard, log_folder_text);
                std::optional<std::filesystem::path> logs;
                if (!log_folder_text.empty()) logs = platform::path_from_text(log_folder_text);
                built->help.save_diagnostics = [backend, about = built->help.about, logs](const std::filesystem::path& zip) {
                    auto written = write_diagnostics(zip, diagnostics_sources(about, logs, backend.get()));
                    log_event(written ? "diagnostics saved to " + platform::path_to_text(zip)
                                      : "diagnostics not saved: " + written.error());
                    return written;
                };
            }
        }
        if (!built) {
            fatal(built.error());
            std::cerr << "corvanta: the generated application context failed during its creation" << std::endl;
            exit_now(kStartupFailureStatus);
        }
        context = std::move(*built);
    });
    if (!started) return fatal("unable to create thread with 8MiB stack: " + started.error());

    // One agent per user: a second start hands over to the running one before it builds anything
    // that shows or polls. The name comes from the context's identifier, which also names the
    // agent's data folders. The guard's thread asks the UI thread to show the page the later start
    // was asked for (if it named one) and present the first window created at start; until the
    // loop runs there is no window, and the request is dropped.
    auto presented = std::make_shared<shell::App*>(nullptr);
    std::string main_label;
    for (const auto& window : context->windows)
        if (window.create_at_start && main_label.empty()) main_label = window.label;
    const auto instance_name = startup.instance_name.empty() ? context->product.identifier : startup.instance_name;
    auto guard = platform::claim_single_instance(
        instance_name,
        [presented, main_label](const std::string& page) {
            shell::post_to_main([presented, main_label, page] {
                if (!*presented) return;
                log_event("a second start asked for the window" + (page.empty() ? std::string() : ", page " + page));
                if (page == "agent" || page == "dashboard")
                    static_cast<void>((*presented)->show_page(main_label, page == "agent" ? shell::PageKind::Agent
                                                                                          : shell::PageKind::Dashboard));
                static_cast<void>((*presented)->present_window(main_label));
            });
        },
        startup.options.page_given ? (startup.options.page == StartPage::Agent ? "agent" : "dashboard") : "");
    if (!guard) return fatal("the single-instance check failed: " + guard.error());
    if (!*guard) {
        log_event("already running; handed over to the running agent");
        std::cout << "Corvanta is already running; brought its window to the front" << std::endl;
        exit_now(0);
    }
    // Only the running agent cleans up: documents of prints that a crash cut short.
    if (auto temp = platform::temp_directory()) (void)platform::remove_stale_staging_files(*temp);

    // 5: the application; no window yet.
    auto app = std::move(builder).build(std::move(*context));
    if (!app) return fatal("error while running the application: " + app.error());
    *presented = app->get();

    // 6-7: the loop on this (the main) thread; windows are created when it is ready. The event
    // handler is empty: the shell's defaults apply (the app ends when its last window closes).
    auto status = (*app)->run([](shell::RunEvent) {});
    if (!status) return fatal("Failed to setup app: " + status.error());
    guard->reset();  // removes the socket file; a later start finds no holder
    log_event("end: exit status " + std::to_string(*status));
    exit_now(*status);
}

}  // namespace corvanta
