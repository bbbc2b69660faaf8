// Captured process output and OS strings become text by UTF-8 decoding with U+FFFD replacement.
#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// Returns `bytes` as valid UTF-8: each maximal invalid subsequence (as the Unicode standard's
// "substitution of maximal subparts" defines it) becomes U+FFFD; valid text is returned unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// True when `text` is empty or holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// The first line of `text` that is not empty, without the spaces and tabs around it ("" if none).
std::string first_line(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The length of the longest start of `text` of at most `max_bytes` that does not end inside a
// UTF-8 sequence: cutting there never splits a character in two.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

}  // namespace corvanta
