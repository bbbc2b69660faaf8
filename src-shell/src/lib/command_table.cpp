#include "lib/command_table.hpp"

#include <array>

#include "core/command_args.hpp"
#include "lib/version.hpp"
#include "print_requests.hpp"

namespace corvanta {
namespace {

template <class Body>
void answer(Responder& responder, const Result<Body>& result) {
    if (!result) {
        responder.reject_text(result.error());
        return;
    }
    if constexpr (std::is_same_v<Body, std::string>) {
        responder.resolve_text(*result);
    } else if constexpr (std::is_same_v<Body, PrinterCapabilities>) {
        responder.resolve_json(capabilities_to_json(*result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
        try {
            responder.resolve_json(printers_to_json(*result).dump());
        } catch (const nlohmann::json::exception& error) {
            responder.reject_text(error.what());
        }
    }
}

void greet(const CommandServices&, CommandCall& call) {
    auto who = take_text_arg(call.payload, call.command, "name");
    answer(call.responder, who ? Result<std::string>(greeting_for(*who)) : Result<std::string>(who));
}

void open_file_picker(const CommandServices&, CommandCall& call) {
    call.responder.resolve_text("path/to/selected/file.pdf");
}

// Which agent answers: {"version": "1.0.0", "platform": "windows"|"linux"}. The agent page sends
// both with its heartbeat, so a print server can tell which nodes run an old build.
void get_agent_info(const CommandServices&, CommandCall& call) {
    call.responder.resolve_json(nlohmann::ordered_json{{"version", kVersion}, {"platform", kPlatform}}.dump());
}

void get_device_status(const CommandServices& services, CommandCall& call) {
    auto printers = services.print_backend->list_printers();
    if (!printers) {
        call.responder.resolve_text("Error: " + printers.error());
    } else {
        call.responder.resolve_text(printers->empty() ? "No printers configured" : "Online");
    }
}

void list_printers_local(const CommandServices& services, CommandCall& call) {
    answer(call.responder, services.print_backend->list_printers());
}

void get_printer_capabilities_command(const CommandServices& services, CommandCall& call) {
    auto printer = take_text_arg(call.payload, call.command, "printerName");
    if (!printer) return call.responder.reject_text(printer.error());
    answer(call.responder, get_printer_capabilities(*services.print_backend, *printer));
}

// The optional `options` argument: absent, null or {} are no options.
Result<PrintOptions> decode_options_arg(const Payload& payload) {
    const auto* object = std::get_if<nlohmann::json>(&payload);
    if (object == nullptr || !object->is_object()) return PrintOptions{};
    const auto it = object->find("options");
    return parse_print_options(it == object->end() ? nullptr : &*it);
}

// The optional `jobToken` of a print: a short text the agent page names the print by, so that it
// can ask get_print_outcome how the print ended after a reload. Absent gives "".
Result<std::string> decode_job_token_arg(Payload& payload, std::string_view command) {
    const auto* object = std::get_if<nlohmann::json>(&payload);
    if (object == nullptr || !object->is_object() || !object->contains("jobToken")) return std::string();
    auto token = take_text_arg(payload, command, "jobToken");
    if (!token) return token;
    if (token->empty() || token->size() > kJobTokenLimit) {
        return fail(invalid_args_text("jobToken", command,
                                      "a job token has 1 to " + std::to_string(kJobTokenLimit) + " bytes"));
    }
    return token;
}

// Runs a print and, when it carries a job token, records that it runs and then how it ended.
template <class Print>
void print_with_outcome(const CommandServices& services, CommandCall& call, const std::string& job_token,
                        Print&& print) {
    if (!job_token.empty()) services.print_outcomes->started(job_token);
    const Result<std::string> result = print();
    if (!job_token.empty()) services.print_outcomes->finished(job_token, result);
    answer(call.responder, result);
}

void get_print_outcome(const CommandServices& services, CommandCall& call) {
    auto token = take_text_arg(call.payload, call.command, "jobToken");
    if (!token) return call.responder.reject_text(token.error());
    call.responder.resolve_json(print_outcome_json(services.print_outcomes->find(*token)));
}

// Both print commands: the document argument, then printerName, copies, the optional options and job
// token, each checked in that order so the first fault is the one reported.
void print_command(const CommandServices& services, CommandCall& call) {
    const bool bytes_command = call.command == "print_pdf_bytes";
    auto document = take_text_arg(call.payload, call.command, bytes_command ? "pdfBase64" : "filePath");
    if (!document) return call.responder.reject_text(document.error());
    auto printer = take_text_arg(call.payload, call.command, "printerName");
    if (!printer) return call.responder.reject_text(printer.error());
    auto copies = decode_count_arg(call.payload, call.command, "copies");
    if (!copies) return call.responder.reject_text(copies.error());
    auto options = decode_options_arg(call.payload);
    if (!options) return call.responder.reject_text(options.error());
    auto job_token = decode_job_token_arg(call.payload, call.command);
    if (!job_token) return call.responder.reject_text(job_token.error());
    call.payload = nlohmann::json();  // the document text now lives in `document` alone
    auto& backend = *services.print_backend;
    print_with_outcome(services, call, *job_token, [&] {
        return bytes_command ? print_pdf_bytes(backend, std::move(*document), *printer, *copies, *options,
                                               services.temp_files, services.progress)
                             : print_file(backend, *document, *printer, *copies, *options, services.progress);
    });
}

// printerName, copies, then exactly one of dataBase64 and filePath, then the optional title and
// job token.
void print_raw_command(const CommandServices& services, CommandCall& call) {
    auto printer = take_text_arg(call.payload, call.command, "printerName");
    if (!printer) return call.responder.reject_text(printer.error());
    auto copies = decode_count_arg(call.payload, call.command, "copies");
    if (!copies) return call.responder.reject_text(copies.error());
    const auto* object = std::get_if<nlohmann::json>(&call.payload);
    const bool has_data = object && object->is_object() && object->contains("dataBase64");
    const bool has_file = object && object->is_object() && object->contains("filePath");
    if (has_data == has_file) {
        return call.responder.reject_text(invalid_args_text(
            "dataBase64", call.command, "command print_raw takes exactly one of the keys dataBase64 and filePath"));
    }
    RawSource source;
    source.kind = has_data ? RawSource::Kind::Base64 : RawSource::Kind::File;
    auto document = take_text_arg(call.payload, call.command, has_data ? "dataBase64" : "filePath");
    if (!document) return call.responder.reject_text(document.error());
    source.text = std::move(*document);
    std::string title;
    if (object->contains("title")) {
        auto given = take_text_arg(call.payload, call.command, "title");
        if (!given) return call.responder.reject_text(given.error());
        title = std::move(*given);
    }
    // Raw data is the printer's own language: there is nothing an option could change in it, and
    // one silently ignored would let the caller believe it was applied.
    if (object->contains("options")) {
        return call.responder.reject_text(invalid_args_text("options", call.command, "command print_raw takes no options"));
    }
    auto job_token = decode_job_token_arg(call.payload, call.command);
    if (!job_token) return call.responder.reject_text(job_token.error());
    call.payload = nlohmann::json();
    print_with_outcome(services, call, *job_token, [&] {
        return print_raw(*services.print_backend, std::move(source), *printer, *copies, title, services.temp_files,
                         services.progress);
    });
}

// Anything that asks the print system runs as a task: a print blocks its thread for as long as the
// printer takes, and a listing waits for the spooler (Windows PowerShell alone takes a second or two
// to start, and a wedged spooler much longer), which on the event-loop thread would freeze the window.
// Listings and prints use separate pools, so a listing never waits behind queued prints.
constexpr std::array kRows = {
    CommandRow{"greet", greet, Runs::Inline},
    CommandRow{"open_file_picker", open_file_picker, Runs::Inline},
    CommandRow{"get_agent_info", get_agent_info, Runs::Inline},
    CommandRow{"get_device_status", get_device_status, Runs::AsTask},
    CommandRow{"list_printers_local", list_printers_local, Runs::AsTask},
    CommandRow{"get_printer_capabilities", get_printer_capabilities_command, Runs::AsTask},
    CommandRow{"print_file", print_command, Runs::AsPrint},
    CommandRow{"print_pdf_bytes", print_command, Runs::AsPrint},
    CommandRow{"print_raw", print_raw_command, Runs::AsPrint},
    // Answered from memory, never waiting on a print.
    CommandRow{"get_print_outcome", get_print_outcome, Runs::Inline},
};

const CommandRow* find_row(std::string_view name) {
    for (const auto& row : kRows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

std::string greeting_for(const std::string& name) {
    return "Hello, " + name + "! This greeting comes from Corvanta's native side.";
}

std::string too_many_prints_text(std::size_t waiting) {
    return "Too many prints waiting (" + std::to_string(waiting) + "); try again later";
}

CommandTable::CommandTable(CommandServices services, AsyncRuntime& quick, PrintPoolLimits print_limits)
    : services_(std::move(services)), quick_(quick), prints_(print_limits.threads, print_limits.waiting) {}

bool CommandTable::handle(CommandCall& call) {
    const CommandRow* row = find_row(call.command);
    if (!row) return false;
    if (row->runs == Runs::Inline) {
        row->body(services_, call);
        return true;
    }
    // The whole call moves into the task: decoding, the work and the answer all happen on a worker
    // thread, so the event loop is free at once. The task keeps its own copy of the services, so it
    // never depends on the table's lifetime.
    auto make_task = [&] {
        return AsyncRuntime::Task(
            [services = services_, body = row->body, call = std::move(call)]() mutable { body(services, call); });
    };
    if (row->runs == Runs::AsTask) {
        quick_.spawn(make_task());
    } else if (!prints_.try_spawn(make_task)) {
        // Refused before the call moved: answered here, with the pool's bound.
        call.responder.reject_text(too_many_prints_text(*prints_.max_waiting()));
    }
    return true;
}

}  // namespace corvanta
