/*
 * Fills the buffer from the kernel's getrandom source, looping because one call may return fewer
 * bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace corvanta::platform {

Result<void> random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            // An interrupted call is retried; any other failure returns the OS error.
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace corvanta::platform
