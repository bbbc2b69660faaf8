#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace corvanta::platform {

std::string os_error_message(std::int64_t code) {
    char buffer[256] = {};
    // GNU strerror_r returns the message pointer, which may or may not be `buffer`.
    const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return message ? message : "Unknown error";
}

std::string os_error_text(std::int64_t code) {
    return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace corvanta::platform
