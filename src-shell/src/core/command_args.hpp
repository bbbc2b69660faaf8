// Reading a command's arguments out of its payload: exact key lookup, the two argument kinds the
// commands take (text and a copy count) and the one argument error text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/command_call.hpp"
#include "core/result.hpp"

namespace corvanta {

// The argument error text: "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The error of each decoder is the complete argument error text.
Result<std::string> decode_text_arg(const Payload& payload, std::string_view command, std::string_view key);
Result<std::uint32_t> decode_count_arg(const Payload& payload, std::string_view command, std::string_view key);

// decode_text_arg without the copy: the text is moved out of `payload` (a base64 document can be
// tens of megabytes, and the payload is not read again).
Result<std::string> take_text_arg(Payload& payload, std::string_view command, std::string_view key);

}  // namespace corvanta
