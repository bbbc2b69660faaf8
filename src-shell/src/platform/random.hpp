// Random identifiers from the OS's cryptographic source.
#pragma once

#include <string>

#include "core/result.hpp"

namespace corvanta::platform {

// Fills `size` bytes from the OS's cryptographic random source (getrandom / BCryptGenRandom).
Result<void> random_bytes(void* out, std::size_t size);

// A version-4 UUID (RFC 9562) in lower-case hyphenated form, 36 characters.
Result<std::string> new_uuid_v4();

}  // namespace corvanta::platform
