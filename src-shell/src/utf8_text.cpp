/*
 * Checks and repairs UTF-8 text, and encodes single code points as UTF-8. sequence_length
 * classifies the bytes at one position: either a whole well-formed sequence, or the longest
 * invalid prefix, given as a negative count. is_valid_utf8 walks the text with it and stops at the
 * first negative count. decode_utf8_lossy walks it the same way but keeps going. It copies each
 * well-formed sequence and writes one U+FFFD for each invalid run.
 */
#include "utf8_text.hpp"

namespace corvanta {
namespace {

// Length of the well-formed sequence starting at `i`, or of the maximal invalid subpart (as a
// negative number) that is replaced by one U+FFFD.
long sequence_length(std::string_view s, std::size_t i) {
    // Casts to unsigned so that bytes of 0x80 and above compare as large values even where char is
    // signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    // 0xC0, 0xC1 and 0xF5 to 0xFF reach the final else and come back as a one-byte invalid run.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    // On a bad or missing continuation byte, the negative count covers the lead byte plus the
    // continuations accepted so far. For example, "\xE2\x82" at the end of the text gives -2, so
    // both bytes become one U+FFFD. "\xE0\x80" gives -1 because 0x80 is below 0xA0, and the stray
    // 0x80 then gets its own U+FFFD.
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < needed; ++k, ++j) {
        if (j >= s.size()) return -static_cast<long>(j - i);
        const unsigned char c = byte(j);
        const unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
        if (c < lo || c > hi) return -static_cast<long>(j - i);
    }
    return static_cast<long>(needed + 1);
}

}  // namespace

// Picks 1 to 4 bytes by the size of the value. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3,
// then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const long length = sequence_length(text, i);
        if (length < 0) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    // Valid input is returned as one copy, without a byte-by-byte rebuild.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 16);
    for (std::size_t i = 0; i < bytes.size();) {
        const long length = sequence_length(bytes, i);
        if (length > 0) {
            text.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            text.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

}  // namespace corvanta
