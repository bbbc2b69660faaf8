#include "lib/command_table.hpp"

#include <array>
#include <limits>

#include "print_requests.hpp"

namespace corvanta {
namespace {

constexpr std::array<std::string_view, 6> kCommands = {
    "greet", "open_file_picker", "get_device_status", "list_printers_local", "print_file", "print_pdf_bytes",
};

// What a JSON value is, for argument errors: kind and value, so the caller sees what it sent.
std::string describe(const nlohmann::json& value) {
    const auto dump = [&] { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + dump() + "`";
        case nlohmann::json::value_t::string: return "string " + dump();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + dump() + "`";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        default: return "a value of unknown kind";
    }
}

constexpr std::string_view kCountExpected = "a whole number from 0 to 4294967295";

// The member for `key`, or the argument error for a bytes payload or a missing key.
Result<const nlohmann::json*> find_arg(const Payload& payload, std::string_view command, std::string_view key) {
    if (std::holds_alternative<BytesPayload>(payload)) {
        return fail(invalid_args_text(key, command,
                                      "command " + std::string(command) + " expected a value for key " +
                                          std::string(key) + " but the IPC call used a bytes payload"));
    }
    const auto& json = std::get<nlohmann::json>(payload);
    if (json.is_object()) {
        // find() on the exact key: no case folding, no partial matches.
        if (auto it = json.find(key); it != json.end()) return &*it;
    }
    return fail(invalid_args_text(key, command,
                                  "command " + std::string(command) + " missing required key " + std::string(key)));
}

Result<std::string> take_text_arg(Payload& payload, std::string_view command, std::string_view key) {
    auto found = find_arg(payload, command, key);
    if (!found) return fail(found.error());
    auto& value = const_cast<nlohmann::json&>(**found);
    if (!value.is_string()) {
        return fail(invalid_args_text(key, command, "invalid type: " + describe(value) + ", expected a string"));
    }
    // Moved out: a base64 document can be tens of megabytes, and the payload is not used again.
    return std::move(value.get_ref<std::string&>());
}

template <class Body>
void answer(Responder& responder, const Result<Body>& result) {
    if (!result) {
        responder.reject_text(result.error());
        return;
    }
    if constexpr (std::is_same_v<Body, std::string>) {
        responder.resolve_text(*result);
    } else {
        try {
            responder.resolve_json(printers_to_json(*result).dump());
        } catch (const nlohmann::json::exception& error) {
            responder.reject_text(error.what());
        }
    }
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

Result<std::string> decode_text_arg(const Payload& payload, std::string_view command, std::string_view key) {
    Payload copy = payload;
    return take_text_arg(copy, command, key);
}

Result<std::uint32_t> decode_count_arg(const Payload& payload, std::string_view command, std::string_view key) {
    auto found = find_arg(payload, command, key);
    if (!found) return fail(found.error());
    const nlohmann::json& value = **found;
    // nlohmann keeps integers written without fraction or exponent as integer kinds (unsigned when
    // parsed from text, possibly signed when built in code); 1.0 and 1e0 are floating point and
    // refused like any other non-integer.
    if (value.is_number_integer()) {
        const bool in_range = value.is_number_unsigned()
                                  ? value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                  : value.get<std::int64_t>() >= 0 &&
                                        value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
        if (in_range) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return fail(invalid_args_text(key, command,
                                      "invalid value: " + describe(value) + ", expected " + std::string(kCountExpected)));
    }
    return fail(invalid_args_text(key, command,
                                  "invalid type: " + describe(value) + ", expected " + std::string(kCountExpected)));
}

std::string greeting_for(const std::string& name) {
    return "Hello, " + name + "! This greeting comes from Corvanta's native side.";
}

CommandServices CommandServices::production() {
    CommandServices services;
    services.enumerate_printers = [] { return corvanta::enumerate_printers(); };
    services.print_file = [](const std::string& path, const std::string& printer, std::uint32_t copies) {
        return corvanta::print_file(path, printer, copies);
    };
    services.print_pdf_bytes = [](std::string base64, const std::string& printer, std::uint32_t copies) {
        return corvanta::print_pdf_bytes(std::move(base64), printer, copies);
    };
    return services;
}

CommandTable::CommandTable(CommandServices services, AsyncRuntime& runtime)
    : services_(std::move(services)), runtime_(runtime) {}

bool CommandTable::is_command(std::string_view name) {
    for (auto command : kCommands) {
        if (command == name) return true;
    }
    return false;
}

bool CommandTable::handle(CommandCall& call) {
    const std::string& name = call.command;
    if (name == "greet") {
        auto who = take_text_arg(call.payload, name, "name");
        answer(call.responder, who ? Result<std::string>(greeting_for(*who)) : Result<std::string>(who));
        return true;
    }
    if (name == "open_file_picker") {
        call.responder.resolve_text("path/to/selected/file.pdf");
        return true;
    }
    if (name == "get_device_status") {
        auto printers = services_.enumerate_printers();
        if (!printers) {
            call.responder.resolve_text("Error: " + printers.error());
        } else {
            call.responder.resolve_text(printers->empty() ? "No printers configured" : "Online");
        }
        return true;
    }
    if (name == "list_printers_local") {
        answer(call.responder, services_.enumerate_printers());
        return true;
    }
    if (name == "print_file" || name == "print_pdf_bytes") {
        // The whole call moves into the task: decoding, the print and the answer all happen on a
        // worker thread, so the event loop is free at once.
        // The task keeps its own copy of the services, so it never depends on the table's lifetime.
        runtime_.spawn([services = services_, call = std::move(call)]() mutable {
            const bool bytes_command = call.command == "print_pdf_bytes";
            auto document = take_text_arg(call.payload, call.command, bytes_command ? "pdfBase64" : "filePath");
            if (!document) return call.responder.reject_text(document.error());
            auto printer = take_text_arg(call.payload, call.command, "printerName");
            if (!printer) return call.responder.reject_text(printer.error());
            auto copies = decode_count_arg(call.payload, call.command, "copies");
            if (!copies) return call.responder.reject_text(copies.error());
            call.payload = nlohmann::json();  // the document text now lives in `document` alone
            auto result = bytes_command ? services.print_pdf_bytes(std::move(*document), *printer, *copies)
                                        : services.print_file(*document, *printer, *copies);
            answer(call.responder, result);
        });
        return true;
    }
    return false;
}

}  // namespace corvanta
