// Reading a JSON value from a file whose strings may be tens of megabytes (a document sent as
// base64) while holding each string once: general JSON parsers keep a second copy of every token
// (for their error messages) and grow buffers by doubling, which together triple the peak.
#pragma once

#include <cstdint>
#include <istream>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvanta {

// Strict JSON (RFC 8259, UTF-8). `size_hint` is the number of bytes left in the stream, if known:
// a string that outgrows 1 MiB reserves that much once instead of doubling. The error names the
// fault and its byte offset.
Result<nlohmann::json> parse_json_stream(std::istream& in, std::uint64_t size_hint = 0);

}  // namespace corvanta
