/*
 * Checks, repairs, trims and cuts UTF-8 text. One decoder, sequence_length, measures each sequence
 * or invalid run and is shared by validation and lossy decoding: validation stops at the first
 * invalid run, while decoding copies good sequences and writes one U+FFFD per maximal invalid
 * subpart. Blank tests walk a table of white-space byte sequences, and the prefix cut backs off
 * continuation bytes so a character is never split.
 */
#include "core/utf8_text.hpp"

namespace corvanta {
namespace {

// Length of the well-formed sequence starting at `i`, or of the maximal invalid subpart (as a
// negative number) that is replaced by one U+FFFD.
long sequence_length(std::string_view s, std::size_t i) {
    // Bytes are read as unsigned so the comparisons with 0x80 and above hold where char is signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    // C0 and C1 could only start overlong two-byte forms, so they fall through to -1, as do 80–BF
    // and F5–FF.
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
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < needed; ++k, ++j) {
        // A sequence cut off by the end of text counts every byte seen so far, e.g. a final E2 82
        // gives -2 and one U+FFFD.
        if (j >= s.size()) return -static_cast<long>(j - i);
        const unsigned char c = byte(j);
        const unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
        // The bad byte is not part of the subpart: E0 80 fails at k=0 (low is A0), giving -1, and
        // 80 is then replaced on its own.
        if (c < lo || c > hi) return -static_cast<long>(j - i);
    }
    // E2 82 AC gives 3.
    return static_cast<long>(needed + 1);
}

// Unicode White_Space characters in UTF-8, the ones that can surround PowerShell's output.
std::size_t white_space_length(std::string_view text, std::size_t at, bool backwards) {
    static constexpr std::string_view kMultiByte[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    // Tab through carriage return covers \t, \n, \v, \f and \r.
    const auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (!backwards) {
        // Forward reads at `at`, so it needs at < size; backward reads before `at`, so it needs at
        // > 0.
        if (ascii(text[at])) return 1;
        for (auto space : kMultiByte) {
            if (text.substr(at).starts_with(space)) return space.size();
        }
    } else {
        if (ascii(text[at - 1])) return 1;
        for (auto space : kMultiByte) {
            if (text.substr(0, at).ends_with(space)) return space.size();
        }
    }
    return 0;
}

// Empty text counts as all white space, so is_blank("") is true.
bool all_white_space(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = white_space_length(text, at, false);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace

bool is_blank(std::string_view text) { return all_white_space(text); }

// Splitting at either \r or \n makes "\r\n" leave an empty line, which is skipped; only spaces and
// tabs are trimmed. "\n  ok \r\n" gives "ok", and text with no content gives "".
std::string first_line(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (!line.empty()) return std::string(line);
        at = end + 1;
    }
    return {};
}

// Picks one to four bytes by size: U+20AC gives E2, 0x80|0x02 = 82, 0x80|0x2C = AC.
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
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    // The extra room is for replacements, since one bad byte becomes three.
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

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    std::size_t cut = max_bytes;
    // Back to the start of the character the cut falls in: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace corvanta
