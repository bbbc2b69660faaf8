// Strict base64 (RFC 4648, standard alphabet, padding required, unused bits zero) for the documents
// pages send as text. Checking and decoding are separate passes: a faulty text is refused before
// anything is created, and a good one is decoded in chunks through one reused buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanta::base64 {

// Checks the whole text and returns the decoded size, or the fault's description:
//   "Invalid symbol {byte}, offset {offset}."      a byte outside the alphabet, or an "=" that is
//                                                    not padding of the last group
//   "Invalid input length: {length}"                the last group holds a single symbol
//   "Invalid last symbol {byte}, offset {offset}."  the last symbol has non-zero unused bits
//   "Invalid padding"                               padding missing or too short
// A text with several faults reports the first in text order; the length and padding faults
// belong to the end of the text, so they come last.
Result<std::size_t> validate(std::string_view text);

// Decodes a text that `validate` accepted. `buffer` (at least 3 bytes) is filled again and again
// and each filled part is handed to `sink`, whose error stops the decoding and is passed back.
template <class Sink>
Result<void> decode_validated(std::string_view text, std::span<char> buffer, Sink&& sink);

// Validates and decodes into memory.
Result<std::string> decode(std::string_view text);

// Decodes the complete groups of `text` (a multiple of 4 symbols, no padding) into `out`, which
// holds text.size() / 4 * 3 bytes. The text must have been validated.
void decode_full_groups(std::string_view text, char* out);
// Decodes the padded last group ("xx==" or "xxx=") into `out`; returns the bytes written (1 or 2).
std::size_t decode_last_group(std::string_view group, char* out);

template <class Sink>
Result<void> decode_validated(std::string_view text, std::span<char> buffer, Sink&& sink) {
    const std::size_t chunk_groups = buffer.size() / 3;
    if (chunk_groups == 0) return fail("base64 decode buffer smaller than 3 bytes");
    // The last group may carry padding; every group before it is complete.
    const bool padded = !text.empty() && text.back() == '=';
    std::string_view body = padded ? text.substr(0, text.size() - 4) : text;
    while (!body.empty()) {
        const std::size_t groups = std::min(chunk_groups, body.size() / 4);
        decode_full_groups(body.substr(0, groups * 4), buffer.data());
        if (auto sent = sink(std::string_view(buffer.data(), groups * 3)); !sent) return sent;
        body.remove_prefix(groups * 4);
    }
    if (padded) {
        const std::size_t size = decode_last_group(text.substr(text.size() - 4), buffer.data());
        if (auto sent = sink(std::string_view(buffer.data(), size)); !sent) return sent;
    }
    return {};
}

}  // namespace corvanta::base64
