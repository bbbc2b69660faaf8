// corvanta-call: sends one command call through the same dispatch layer as the window's bridge and
// prints the answer's JSON value as one line. Exit status 0 resolved, 1 rejected, 2 usage error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "tools/corvanta_call.hpp"

#include "core/dispatch.hpp"
#include "core/json_stream.hpp"
#include "lib/command_table.hpp"
#include "platform/filesystem.hpp"
#include "shell/app_context.hpp"

namespace {

constexpr const char* kUsage =
    "usage: corvanta-call [--window LABEL --origin URL] COMMAND [ARGS_JSON]\n"
    "       corvanta-call [--window LABEL --origin URL] COMMAND --bytes FILE\n"
    "       corvanta-call [--window LABEL --origin URL] COMMAND --args-file FILE\n"
    "Sends one command call and prints the answer as JSON on one line.\n"
    "ARGS_JSON defaults to {}. --bytes sends FILE's bytes as a raw-bytes payload.\n"
    "--args-file reads ARGS_JSON from FILE (a large document does not fit in one argument).\n"
    "--window and --origin (together) check the call as coming from a page in that window at that\n"
    "origin, with the program's own admission rule, before it runs.\n"
    "Exit status: 0 resolved, 1 rejected, 2 usage error.\n";

// The usage text with the program's commands, read from the command table's rows.
std::string usage() {
    std::string text = kUsage;
    text += "Commands:";
    for (const auto& row : corvanta::command_rows()) text.append(" ").append(row.name);
    text += "\n";
    return text;
}

int usage_error(const std::string& message) {
    std::cerr << "corvanta-call: " << message << "\n" << usage();
    return 2;
}

}  // namespace

namespace corvanta {
namespace {

int call_main(std::span<const std::string> args, const std::function<std::shared_ptr<PrintBackend>()>& make_backend);

}  // namespace

int corvanta_call_main(std::span<const std::string> args,
                       const std::function<std::shared_ptr<PrintBackend>()>& make_backend) {
    // A call whose arguments or answer do not fit in memory ends with a message, not an abort.
    try {
        return call_main(args, make_backend);
    } catch (const std::bad_alloc&) {
        std::cerr << "corvanta-call: not enough memory for this call\n";
        return 2;
    }
}

int corvanta_call_entry(int argc, char** argv, const std::function<std::shared_ptr<PrintBackend>()>& make_backend) {
#ifdef _WIN32
    // `argv` is in the ANSI code page, where "Zoë" or "打印" arrive as "?" and break the JSON: the
    // arguments are read from the wide command line instead, as the window program does.
    static_cast<void>(argc);
    static_cast<void>(argv);
    auto args = platform::command_line_arguments();
    if (!args) return usage_error(args.error());
    return corvanta_call_main(*args, make_backend);
#else
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return corvanta_call_main(args, make_backend);
#endif
}

namespace {

int call_main(std::span<const std::string> args, const std::function<std::shared_ptr<PrintBackend>()>& make_backend) {
    // Leading --window LABEL / --origin URL, in either order.
    std::optional<std::string> window, origin;
    while (args.size() >= 2 && (args[0] == "--window" || args[0] == "--origin")) {
        (args[0] == "--window" ? window : origin) = args[1];
        args = args.subspan(2);
    }
    if (!args.empty() && (args[0] == "--window" || args[0] == "--origin"))
        return usage_error(args[0] + " needs a value");
    if (window.has_value() != origin.has_value()) return usage_error("--window and --origin go together");
    if (args.empty()) return usage_error("a command name is required");
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        std::cout << usage();
        return 0;
    }
    CommandCall call;
    call.command = first;
    call.payload = nlohmann::json::object();
    if (args.size() == 2) {
        call.payload = nlohmann::json::parse(args[1], nullptr, false);
        if (std::get<nlohmann::json>(call.payload).is_discarded()) return usage_error("ARGS_JSON is not valid JSON");
    } else if (args.size() == 3 && args[1] == "--args-file") {
        // Parsed straight from the file, so a document in it is held only once.
        const auto path = platform::path_from_text(args[2]);
        std::ifstream file(path, std::ios::binary);
        if (!file) return usage_error("cannot read " + args[2]);
        std::error_code unknown;
        const auto size = std::filesystem::file_size(path, unknown);
        auto parsed = parse_json_stream(file, unknown ? 0 : size);
        if (!parsed) return usage_error("cannot use the args file " + args[2] + ": " + parsed.error());
        call.payload = std::move(*parsed);
    } else if (args.size() == 3 && args[1] == "--bytes") {
        std::ifstream file(platform::path_from_text(args[2]), std::ios::binary);
        if (!file) return usage_error("cannot read " + args[2]);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        call.payload = BytesPayload{bytes.str()};
    } else if (args.size() != 1) {
        return usage_error("unexpected arguments");
    }

    std::promise<std::pair<bool, std::string>> answer;
    auto answered = answer.get_future();
    call.responder = Responder([&answer](bool resolved, std::string json_text) {
        answer.set_value({resolved, std::move(json_text)});
    });

    int status = 0;
    {
        AsyncRuntime runtime;
        CommandTable table({make_backend()}, runtime);
        if (window) {
            auto context = shell::generated_app_context();
            if (!context) return usage_error(context.error());
            // Plug-in commands act on a window, which this program has none of: admitted ones are
            // answered "not found" here.
            Dispatcher dispatcher(table.handler(), context->admission);
            dispatcher.dispatch(std::move(call), Caller{*window, *origin});
        } else {
            Dispatcher dispatcher(table.handler());
            dispatcher.dispatch(std::move(call));
        }
        auto [resolved, json_text] = answered.get();
        std::cout << json_text << std::endl;
        status = resolved ? 0 : 1;
    }
    return status;
}

}  // namespace
}  // namespace corvanta
