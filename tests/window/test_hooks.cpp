// See test_hooks.hpp.
#include "test_hooks.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/command_args.hpp"
#include "core/print_options.hpp"
#include "powershell_print_backend.hpp"
#include "print_chain.hpp"
#include "shell/web_view_printer.hpp"

namespace corvanta::test_hooks {
namespace {

// An unset variable comes back as "", so every switch below treats an unset variable and one set
// to empty text alike.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The "context" fail point is checked before the generated context is built, and a failure of the
// builder itself is passed on unchanged.
Result<shell::AppContext> build_context() {
    const auto fail_point = env("CORVANTA_TEST_FAIL");
    if (fail_point == "context") return fail("CORVANTA_TEST_FAIL=context: the context builder failed");
    auto context = shell::generated_app_context();
    if (!context) return context;
    if (const auto origin = env("CORVANTA_TEST_DASHBOARD_ORIGIN"); !origin.empty()) {
        for (auto& window : context->windows)
            if (window.url.starts_with(context->dashboard_origin))
                window.url = origin + window.url.substr(context->dashboard_origin.size());
        // This must follow the loop, which still compares against the old origin; the admission
        // rule gets the same origin so that the loopback dashboard is admitted to call commands.
        context->dashboard_origin = origin;
        context->admission.dashboard_origin = origin;
    }
    if (const auto retry = env("CORVANTA_TEST_UNREACHABLE_RETRY_SECONDS"); !retry.empty())
        context->unreachable_retry = std::chrono::seconds(std::stoul(retry));
    // A second window with the label of the first cannot be created: a real failure of the backend.
    if (fail_point == "window") context->windows.push_back(context->windows.front());
    return context;
}

std::size_t context_stack_size(std::size_t normal) {
    // A stack no system can reserve: thread creation itself fails.
    return env("CORVANTA_TEST_FAIL") == "thread" ? (std::size_t{1} << 62) : normal;
}

// Wraps the command table: test_web_view_print and test_sleep are answered here, and every other
// command goes to the wrapped table unchanged.
CommandHandler with_test_commands(CommandHandler table) {
    return [table = std::move(table)](CommandCall& call) {
        if (call.command == "test_web_view_print") {
            // The chain's last route alone, on a worker thread as in a print.
            shell::async_runtime().spawn([call = std::move(call)]() mutable {
                auto path = decode_text_arg(call.payload, call.command, "filePath");
                auto printer = decode_text_arg(call.payload, call.command, "printerName");
                auto copies = decode_count_arg(call.payload, call.command, "copies");
                // All three arguments are decoded before any check, and any one missing or
                // malformed gives the same rejection text.
                if (!path || !printer || !copies) return call.responder.reject_text("bad test_web_view_print arguments");
                // The optional options, as the print commands take them.
                const nlohmann::json* given = nullptr;
                // Options are read only when the payload is a JSON object holding an "options"
                // member; otherwise given stays null and parse_print_options receives nullptr.
                if (const auto* object = std::get_if<nlohmann::json>(&call.payload); object && object->is_object())
                    if (const auto found = object->find("options"); found != object->end()) given = &*found;
                auto options = parse_print_options(given);
                if (!options) return call.responder.reject_text(options.error());
                PrintEnvironment environment;
                environment.web_view_print = shell::web_view_print();
                // Progress messages from the web view route are discarded; only the final result
                // is answered.
                environment.progress = [](std::string_view) {};
                auto printed = print_with_web_view(*path, *printer, *copies, *options, environment);
                if (!printed) return call.responder.reject_text(printed.error());
                call.responder.resolve_text("printed");
            });
            return true;
        }
        if (call.command != "test_sleep") return table(call);
        shell::async_runtime().spawn([call = std::move(call)]() mutable {
            auto ms = decode_count_arg(call.payload, call.command, "ms");
            if (!ms) return call.responder.reject_text(ms.error());
            std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
            call.responder.resolve_text("slept");
        });
        return true;
    };
}

// No plug-in unless the dashboard origin switch is set. The script does nothing on pages whose
// protocol is not corvanta:, and otherwise waits for DOMContentLoaded before appending a script
// loaded from the switch's origin.
std::vector<shell::Plugin> plugins() {
    const auto origin = env("CORVANTA_TEST_DASHBOARD_ORIGIN");
    if (origin.empty()) return {};
    shell::Plugin plugin;
    plugin.name = "test";
    plugin.init_scripts.push_back(
        "(function () {\n"
        "  if (location.protocol !== 'corvanta:') return;\n"
        "  document.addEventListener('DOMContentLoaded', function () {\n"
        "    var script = document.createElement('script');\n"
        "    script.src = '" + origin + "/local-cases.js';\n"
        "    document.head.appendChild(script);\n"
        "  });\n"
        "})();\n");
    return {std::move(plugin)};
}

}  // namespace

Startup startup() {
    Startup startup;
    startup.build_context = build_context;
    startup.context_stack_size = context_stack_size(kContextStackSize);
    startup.plugins = plugins();
    startup.wrap_commands = with_test_commands;
    // Only the exact value "product" selects make_print_backend; unset or any other value gives
    // the PowerShell backend with the production environment, except that the web view print
    // passed in is used.
    startup.print_backend = [](WebViewPrint web_view_print) -> std::shared_ptr<PrintBackend> {
        const char* chosen = std::getenv("CORVANTA_TEST_PRINT_SYSTEM");
        if (chosen != nullptr && std::string(chosen) == "product") return make_print_backend(std::move(web_view_print));
        auto environment = PrintEnvironment::production();
        environment.web_view_print = std::move(web_view_print);
        return std::make_shared<PowerShellPrintBackend>(std::move(environment));
    };
    // Empty when the switch is unset.
    startup.instance_name = env("CORVANTA_TEST_INSTANCE");
    // A short log file limit, so a test sees the file rotate after a few lines.
    if (const auto limit = env("CORVANTA_TEST_LOG_LIMIT"); !limit.empty()) startup.log_file_limit = std::stoul(limit);
    return startup;
}

}  // namespace corvanta::test_hooks

namespace corvanta {

// corvanta-testapp is the product's entry (main.cpp) with this start-up linked in.
Startup program_startup() { return test_hooks::startup(); }

}  // namespace corvanta
