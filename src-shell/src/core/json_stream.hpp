// Reading a JSON value from a file whose strings may be tens of megabytes (a document sent as
// base64) while holding each string once: general JSON parsers keep a second copy of every token
// (for their error messages) and grow buffers by doubling, which together triple the peak.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvanta {

// Strict JSON (RFC 8259, UTF-8). `size_hint` is the number of bytes left in the stream, if known:
// a string that outgrows 1 MiB reserves that much once instead of doubling. The error names the
// fault and its byte offset.
Result<nlohmann::json> parse_json_stream(std::istream& in, std::uint64_t size_hint = 0);

// What a reader of outside JSON accepts beyond the grammar. Every value (an array or object
// counts once, its members too) adds to `max_values`; 0 is no count limit.
struct JsonLimits {
    int max_depth = 512;
    std::uint64_t max_values = 0;
};

// The same reader over text already in memory. Errors as above; past the limits "nesting too
// deep at byte {n}" and "too many values at byte {n}". Recursion is bounded by `max_depth`, so a
// page's 100,000-deep array is refused before it can reach the stack.
Result<nlohmann::json> parse_json_text(std::string_view text, const JsonLimits& limits = {});

}  // namespace corvanta
