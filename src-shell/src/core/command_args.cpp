// The argument decoders. Errors name the key, the command and what was sent, so a page author
// sees at once which argument was wrong and how.
#include "core/command_args.hpp"

#include <limits>

namespace corvanta {
namespace {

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

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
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

Result<std::string> decode_text_arg(const Payload& payload, std::string_view command, std::string_view key) {
    // The one member is copied, never the payload: a copy of a deeply nested value recurses.
    auto found = find_arg(payload, command, key);
    if (!found) return fail(found.error());
    if (!(*found)->is_string()) {
        return fail(invalid_args_text(key, command, "invalid type: " + describe(**found) + ", expected a string"));
    }
    return (*found)->get<std::string>();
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

}  // namespace corvanta
