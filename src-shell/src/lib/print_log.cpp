#include "lib/print_log.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/event_log.hpp"

namespace corvanta {
namespace {

// The call's arguments as one text: the document (a web address without its query string) first,
// then the printer and the copies, then every other member as JSON. A raw-bytes payload is named
// by its size only.
std::string describe_call(const CommandCall& call) {
    std::string text = call.command;
    if (const auto* bytes = std::get_if<BytesPayload>(&call.payload)) {
        text += ": document " + std::to_string(bytes->bytes.size()) + " bytes";
        return text;
    }
    const auto& args = std::get<nlohmann::json>(call.payload);
    if (!args.is_object()) return text + ": arguments " + args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto text_of = [](const nlohmann::json& value) {
        return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string document = "(none)";
    if (const auto path = args.find("filePath"); path != args.end()) {
        document = address_for_log(text_of(*path));
    } else if (const auto data = args.find("pdfBase64"); data != args.end() && data->is_string()) {
        document = "base64 text of " + std::to_string(data->get_ref<const std::string&>().size()) + " characters";
    }
    text += ": printer " + (args.contains("printerName") ? text_of(args["printerName"]) : std::string("(none)"));
    text += ", document " + document;
    text += ", copies " + (args.contains("copies") ? text_of(args["copies"]) : std::string("(default)"));
    nlohmann::json others = nlohmann::json::object();
    for (const auto& [key, value] : args.items())
        if (key != "filePath" && key != "pdfBase64" && key != "printerName" && key != "copies") others[key] = value;
    if (!others.empty()) {
        // A long value (raw printer data, say) would swamp the log; its start is enough to know it.
        constexpr std::size_t kLimit = 300;
        auto dumped = others.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (dumped.size() > kLimit) dumped = dumped.substr(0, kLimit) + "... (" + std::to_string(dumped.size()) + " characters)";
        text += ", options " + dumped;
    }
    return text;
}

std::string answer_text(const std::string& json_text) {
    const auto value = nlohmann::json::parse(json_text, nullptr, false);
    if (!value.is_discarded() && value.is_string()) return value.get<std::string>();
    return json_text;
}

}  // namespace

CommandHandler with_print_log(CommandHandler inner, std::function<std::chrono::steady_clock::time_point()> now) {
    return [inner = std::move(inner), now = std::move(now)](CommandCall& call) {
        if (!call.command.starts_with("print_")) return inner(call);
        const std::string asked = describe_call(call);
        log_event("print asked: " + asked);
        auto original = std::make_shared<Responder>(std::move(call.responder));
        auto handed_back = std::make_shared<bool>(false);
        call.responder = Responder([original, handed_back, asked, now, started = now()](bool resolved, std::string json_text) {
            if (*handed_back) return;  // the replaced wrapper's own rejection, not an answer
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started);
            log_event(std::string(resolved ? "print done: " : "print failed: ") + asked + " -> " + answer_text(json_text) +
                      " (" + std::to_string(took.count()) + " ms)");
            if (resolved) {
                original->resolve_json(std::move(json_text));
            } else {
                original->reject_json(std::move(json_text));
            }
        });
        const bool known = inner(call);
        // An unknown name leaves the call untouched: hand the page's own responder back.
        if (!known) {
            log_event("print refused: " + asked + " -> not a command");
            *handed_back = true;
            call.responder = std::move(*original);
        }
        return known;
    };
}

ProgressSink with_progress_log(ProgressSink inner) {
    return [inner = std::move(inner)](std::string_view line) {
        log_event("progress: " + std::string(line));
        if (inner) inner(line);
    };
}

}  // namespace corvanta
