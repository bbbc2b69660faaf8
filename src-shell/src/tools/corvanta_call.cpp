// corvanta-call: sends one command call through the same dispatch layer as the window's bridge and
// prints the answer's JSON value as one line. Exit status 0 resolved, 1 rejected, 2 usage error.
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>

#include "dispatch.hpp"

namespace {

constexpr const char* kUsage =
    "usage: corvanta-call COMMAND [ARGS_JSON]\n"
    "       corvanta-call COMMAND --bytes FILE\n"
    "Sends one command call and prints the answer as JSON on one line.\n"
    "ARGS_JSON defaults to {}. --bytes sends FILE's bytes as a raw-bytes payload.\n"
    "Exit status: 0 resolved, 1 rejected, 2 usage error.\n";

int usage_error(const std::string& message) {
    std::cerr << "corvanta-call: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvanta;
    if (argc < 2) return usage_error("a command name is required");
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::cout << kUsage;
        return 0;
    }
    CommandCall call;
    call.command = first;
    call.payload = nlohmann::json::object();
    if (argc == 3) {
        call.payload = nlohmann::json::parse(argv[2], nullptr, false);
        if (std::get<nlohmann::json>(call.payload).is_discarded()) return usage_error("ARGS_JSON is not valid JSON");
    } else if (argc == 4 && std::string(argv[2]) == "--bytes") {
        std::ifstream file(argv[3], std::ios::binary);
        if (!file) return usage_error(std::string("cannot read ") + argv[3]);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        call.payload = BytesPayload{bytes.str()};
    } else if (argc != 2) {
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
        CommandTable table(CommandServices::production(), runtime);
        Dispatcher dispatcher(table);
        dispatcher.dispatch(std::move(call));
        auto [resolved, json_text] = answered.get();
        std::cout << json_text << std::endl;
        status = resolved ? 0 : 1;
    }
    return status;
}
