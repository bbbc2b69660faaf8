// The one place where an operating-system error code becomes the agent's text form
// "{message} (os error {code})".
#pragma once

#include <cstdint>
#include <string>

namespace corvanta::platform {

// The OS's own message for `code` (strerror / FormatMessageW), without a trailing line break.
std::string os_error_message(std::int64_t code);

// "{message} (os error {code})".
std::string os_error_text(std::int64_t code);

// The calling thread's last error (errno / GetLastError) as text.
std::string last_os_error_text();

}  // namespace corvanta::platform
