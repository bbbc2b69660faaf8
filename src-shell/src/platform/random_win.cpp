/*
 * Fills the buffer from the system-preferred BCryptGenRandom generator, in chunks so each length
 * fits its ULONG argument.
 */
#include <cstdio>

#include "platform/random.hpp"
#include "platform/win_handle.hpp"

#include <bcrypt.h>

namespace corvanta::platform {

Result<void> random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        // At most 2^30 bytes per call: a 3 GiB request takes three calls of 1 GiB each.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // A negative NTSTATUS means failure, reported in hex.
        if (status < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "BCryptGenRandom failed with status 0x%08lx",
                          static_cast<unsigned long>(status));
            return fail(text);
        }
        bytes += chunk;
        size -= chunk;
    }
    return {};
}

}  // namespace corvanta::platform
