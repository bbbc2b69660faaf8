/*
 * Converts text between UTF-8 and UTF-16 for Windows calls and checks UTF-16 text for unpaired
 * surrogates. to_wide asks MultiByteToWideChar for the length first, then converts into a string
 * of exactly that size. to_utf8 pairs surrogates itself and hands each code point to append_utf8.
 * is_valid_utf16 applies the same pairing rule, so text it accepts goes through to_utf8 without
 * any U+FFFD.
 */
#include "core/utf8_text.hpp"
#include "platform/win_handle.hpp"

namespace corvanta::platform::win {

std::wstring to_wide(std::string_view text) {
    // An empty input returns early.
    if (text.empty()) return {};
    // Passing a null buffer with size 0 makes the call return only the number of UTF-16 units
    // needed.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    // Done by hand rather than WideCharToMultiByte so that unpaired surrogates reliably become
    // U+FFFD on every Windows version (and under Wine).
    std::string out;
    // Every UTF-16 unit becomes at least one UTF-8 byte, so the input length is a lower bound on
    // the output.
    out.reserve(text.size());
    const auto put = [&](char32_t c) { append_utf8(out, c); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // A high surrogate counts as a pair only when a low surrogate follows it directly; a high
        // surrogate at the very end falls through to the unpaired case.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Combines the pair into one code point. For example, D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            put(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            // Skips the low surrogate that was just consumed.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone low surrogate, or a high surrogate without its partner, becomes one U+FFFD.
            put(0xFFFD);
        } else {
            // Any unit outside the surrogate range is already a complete code point.
            put(unit);
        }
    }
    return out;
}

bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by a low one; otherwise, including at the end of
            // the text, the text is invalid.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Steps past the low surrogate so that it is not seen again as a lone one.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // Reaching here means a low surrogate had no high surrogate before it.
            return false;
        }
    }
    return true;
}

}  // namespace corvanta::platform::win
