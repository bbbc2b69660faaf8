/*
 * Wraps a command handler so that each print command leaves two event lines: one built by
 * describe_call when the call arrives, and one with the answer and the elapsed milliseconds when
 * the responder is called. The call's responder is swapped for a logging one that forwards to the
 * page's own responder, which is shared with it through a pointer; if the inner handler does not
 * know the command, the page's responder is put back and a shared flag silences the wrapper.
 * bounded_json and shortened cap every value near kValueLimit, and with_progress_log logs progress
 * lines before passing them on.
 */
#include "lib/print_log.hpp"

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_log.hpp"
#include "core/utf8_text.hpp"

namespace corvanta {
namespace {

// A long value (raw printer data, a 20 MiB printer name) would swamp the log; its start is enough
// to know it.
constexpr std::size_t kValueLimit = 300;

// A string is cut to kValueLimit + 1 bytes before dumping, so the caller still sees it ran over
// and adds "..."; the replace handler keeps a byte cut through a UTF-8 sequence from throwing.
std::string scalar_text(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return nlohmann::json(text.substr(0, kValueLimit + 1)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `value` as JSON text of at most about kValueLimit characters, written with a stack of our own:
// the caller's value may be nested as deep as the bridge allows, and nothing here recurses on it.
std::string bounded_json(const nlohmann::json& value) {
    // One open container and the iterator of the next member to write in it.
    struct Level {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
    };
    std::string text;
    std::vector<Level> levels;
    const auto open = [&](const nlohmann::json& item) {
        if (!item.is_structured()) {
            text += scalar_text(item);
            return;
        }
        text += item.is_object() ? '{' : '[';
        levels.push_back({&item, item.cbegin()});
    };
    open(value);
    // Writing stops as soon as the text passes kValueLimit, leaving deeper containers unclosed: a
    // 10,000-element array costs about 300 characters, not the whole dump.
    while (!levels.empty() && text.size() <= kValueLimit) {
        Level& level = levels.back();
        if (level.next == level.container->cend()) {
            text += level.container->is_object() ? '}' : ']';
            levels.pop_back();
            continue;
        }
        // A comma goes before every member but the first of its container.
        if (level.next != level.container->cbegin()) text += ',';
        const auto item = level.next++;
        if (level.container->is_object()) text += nlohmann::json(item.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ":";
        open(*item);
    }
    // The cut lands on a character boundary and "..." marks that brackets may be missing.
    if (text.size() > kValueLimit) text = text.substr(0, utf8_prefix_length(text, kValueLimit)) + "...";
    return text;
}

std::string shortened(const std::string& text) {
    if (text.size() <= kValueLimit) return text;
    // A 500-byte text gives its first 300 bytes (fewer if a character straddles the boundary),
    // then "... (500 bytes)".
    return text.substr(0, utf8_prefix_length(text, kValueLimit)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The call's arguments as one text: the document (a web address without its secrets) first, then
// the printer and the copies, then every other member as JSON. Documents sent as data (a raw-bytes
// payload, pdfBase64, dataBase64) are named by their size only.
std::string describe_call(const CommandCall& call) {
    std::string text = call.command;
    // A raw-bytes call carries no printer or copies to report, so only the size is logged.
    if (const auto* bytes = std::get_if<BytesPayload>(&call.payload)) {
        text += ": document " + std::to_string(bytes->bytes.size()) + " bytes";
        return text;
    }
    const auto& args = std::get<nlohmann::json>(call.payload);
    if (!args.is_object()) return text + ": arguments " + bounded_json(args);
    const auto text_of = [](const nlohmann::json& value) {
        return value.is_string() ? shortened(value.get_ref<const std::string&>()) : bounded_json(value);
    };
    static constexpr std::string_view kDataMembers[] = {"pdfBase64", "dataBase64"};
    std::string document = "(none)";
    // A data member found below replaces this document text; when both are present, dataBase64
    // wins, being checked last.
    if (const auto path = args.find("filePath"); path != args.end()) {
        document = path->is_string() ? shortened(address_for_log(path->get_ref<const std::string&>())) : bounded_json(*path);
    }
    for (const auto name : kDataMembers) {
        const auto data = args.find(name);
        if (data == args.end()) continue;
        document = data->is_string() ? "base64 text of " + std::to_string(data->get_ref<const std::string&>().size()) + " characters"
                                     : bounded_json(*data);
    }
    const auto printer = args.find("printerName");
    const auto copies = args.find("copies");
    text += ": printer " + (printer != args.end() ? text_of(*printer) : std::string("(none)"));
    text += ", document " + document;
    text += ", copies " + (copies != args.end() ? text_of(*copies) : std::string("(default)"));
    std::string others;
    for (auto it = args.cbegin(); it != args.cend(); ++it) {
        const std::string& key = it.key();
        // Members already shown above are left out of the options.
        if (key == "filePath" || key == "pdfBase64" || key == "dataBase64" || key == "printerName" || key == "copies") continue;
        others += (others.empty() ? "{" : ",") + nlohmann::json(shortened(key)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                  ":" + bounded_json(*it);
        // Once the options pass the limit no more members are added; they are then cut and left
        // without the closing brace.
        if (others.size() > kValueLimit) break;
    }
    if (!others.empty()) {
        if (others.size() > kValueLimit) {
            others = others.substr(0, utf8_prefix_length(others, kValueLimit)) + "...";
        } else {
            others += '}';
        }
        text += ", options " + others;
    }
    return text;
}

std::string answer_text(const std::string& json_text) {
    // Parsing without exceptions: bad JSON gives a discarded value, and then the raw text is
    // logged as is.
    const auto value = nlohmann::json::parse(json_text, nullptr, false);
    // A JSON string answer is logged as its content, without quotes or escapes.
    if (!value.is_discarded() && value.is_string()) return value.get<std::string>();
    return json_text;
}

}  // namespace

CommandHandler with_print_log(CommandHandler inner, std::function<std::chrono::steady_clock::time_point()> now) {
    return [inner = std::move(inner), now = std::move(now)](CommandCall& call) {
        // Other commands pass through with no logging and their responder untouched.
        if (!call.command.starts_with("print_")) return inner(call);
        const std::string asked = describe_call(call);
        log_event("print asked: " + asked);
        // Held through a shared pointer so that the logging responder and the refusal path below
        // reach the same page responder.
        auto original = std::make_shared<Responder>(std::move(call.responder));
        auto handed_back = std::make_shared<bool>(false);
        // The clock is read here, when the call is wrapped, so the duration includes the inner
        // handler's own work.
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
        // The line is logged even when `inner` is empty, which is then skipped.
        log_event("progress: " + std::string(line));
        if (inner) inner(line);
    };
}

}  // namespace corvanta
