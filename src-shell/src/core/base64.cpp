// Strict base64: a fast whole-text check that finds the first fault, and a table-driven decoder
// for text that passed it.
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace corvanta::base64 {
namespace {

constexpr std::uint8_t kNotSymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> kValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(kNotSymbol);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}();

// One table per position in a group, each holding the symbol's value already shifted into place,
// so a group decodes with four loads and three ORs.
constexpr std::array<std::uint32_t, 256> shifted_table(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        table[c] = kValues[c] == kNotSymbol ? 0 : static_cast<std::uint32_t>(kValues[c]) << shift;
    }
    return table;
}
constexpr auto kShift18 = shifted_table(18);
constexpr auto kShift12 = shifted_table(12);
constexpr auto kShift6 = shifted_table(6);
constexpr auto kShift0 = shifted_table(0);

// Written with comparisons rather than a table lookup so the compiler can test a whole block with
// vector instructions; the check of a clean 64 MB text is then a small part of the decode.
inline bool is_symbol(unsigned char c) {
    return static_cast<unsigned char>(c - 'A') < 26 || static_cast<unsigned char>(c - 'a') < 26 ||
           static_cast<unsigned char>(c - '0') < 10 || c == '+' || c == '/';
}

constexpr std::size_t kBlock = 64;

bool block_is_clean(const unsigned char* p) {
    unsigned bad = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const unsigned char c = p[i];
        const unsigned ok = (static_cast<unsigned char>(c - 'A') < 26) | (static_cast<unsigned char>(c - 'a') < 26) |
                            (static_cast<unsigned char>(c - '0') < 10) | (c == '+') | (c == '/');
        bad |= ok ^ 1u;
    }
    return bad == 0;
}

// Offset of the first byte outside the alphabet, or text.size().
std::size_t first_non_symbol(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i + kBlock <= text.size() && block_is_clean(data + i)) i += kBlock;
    while (i < text.size() && is_symbol(data[i])) ++i;
    return i;
}

std::unexpected<std::string> invalid_symbol(unsigned char byte, std::size_t offset) {
    return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

// The last symbol of a group of `symbols` (2 or 3) carries 4 or 2 bits that fall outside the
// decoded bytes; strict decoding wants them zero so every byte string has one encoding.
bool unused_bits_clear(unsigned char last, std::size_t symbols) {
    const std::uint8_t mask = symbols == 2 ? 0x0F : 0x03;
    return (kValues[last] & mask) == 0;
}

std::unexpected<std::string> invalid_last_symbol(unsigned char byte, std::size_t offset) {
    return fail("Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::size_t> validate(std::string_view text) {
    const std::size_t length = text.size();
    const std::size_t end = first_non_symbol(text);
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

    if (end == length) {
        const std::size_t rest = length % 4;
        if (rest == 0) return length / 4 * 3;
        if (rest == 1) return fail("Invalid input length: " + std::to_string(length));
        if (!unused_bits_clear(byte_at(length - 1), rest)) return invalid_last_symbol(byte_at(length - 1), length - 1);
        return fail("Invalid padding");
    }
    if (text[end] != '=') return invalid_symbol(byte_at(end), end);

    // From here on the text can only be valid if it ends with a run of "=" that completes the last group.
    std::size_t after = end;
    while (after < length && text[after] == '=') ++after;
    if (after < length) return invalid_symbol('=', end);  // an "=" inside the text
    const std::size_t symbols = end % 4;
    if (symbols < 2) return invalid_symbol('=', end);  // a group of 0 or 1 symbols takes no padding
    if (!unused_bits_clear(byte_at(end - 1), symbols)) return invalid_last_symbol(byte_at(end - 1), end - 1);
    const std::size_t needed = 4 - symbols;
    const std::size_t padding = length - end;
    if (padding > needed) return invalid_symbol('=', end + needed);
    if (padding < needed) return fail("Invalid padding");
    return end / 4 * 3 + (symbols - 1);
}

void decode_full_groups(std::string_view text, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
        const std::uint32_t bits = kShift18[in[0]] | kShift12[in[1]] | kShift6[in[2]] | kShift0[in[3]];
        out[0] = static_cast<char>(bits >> 16);
        out[1] = static_cast<char>(bits >> 8);
        out[2] = static_cast<char>(bits);
    }
}

std::size_t decode_last_group(std::string_view group, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(group.data());
    const std::uint32_t bits = kShift18[in[0]] | kShift12[in[1]] | kShift6[in[2]];  // "=" reads as 0
    out[0] = static_cast<char>(bits >> 16);
    if (group[2] == '=') return 1;
    out[1] = static_cast<char>(bits >> 8);
    return 2;
}

Result<std::string> decode(std::string_view text) {
    auto size = validate(text);
    if (!size) return fail(size.error());
    std::string bytes(*size, '\0');
    const bool padded = !text.empty() && text.back() == '=';
    const std::string_view body = padded ? text.substr(0, text.size() - 4) : text;
    decode_full_groups(body, bytes.data());
    if (padded) decode_last_group(text.substr(text.size() - 4), bytes.data() + body.size() / 4 * 3);
    return bytes;
}

}  // namespace corvanta::base64
