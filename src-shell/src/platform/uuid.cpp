// Version-4 UUIDs, portable on top of random_bytes.
#include "platform/random.hpp"

namespace corvanta::platform {

// Fills 16 random bytes, overwrites the version and variant bits, and prints them as lowercase hex
// in the 8-4-4-4-12 form, 36 characters in all; an error from random_bytes is passed on unchanged.
Result<std::string> new_uuid_v4() {
    unsigned char bytes[16];
    if (auto ok = random_bytes(bytes, sizeof bytes); !ok) return fail(ok.error());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 9562 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which splits the 32 hex digits into groups of 8,
        // 4, 4, 4 and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        // The high nibble is written first, then the low nibble.
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace corvanta::platform
