// Fuzz target for the strict base64 decoder: on any input it must agree with a plain reference
// decoder (same acceptance, same bytes, same fault text), accept exactly the texts that re-encode
// to themselves, decode the same through any chunk size, and never crash. Built as a libFuzzer
// target with -DCORVANTA_LIBFUZZER, otherwise as a bounded random-input driver:
//   corvanta-fuzz-base64 [ITERATIONS] [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"

namespace {

// The index of a symbol in this string is its 6-bit value.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// This gives -1 for any byte outside the alphabet, '=' included, so callers must handle padding
// before calling it.
int value_of(unsigned char c) {
    const auto at = kAlphabet.find(static_cast<char>(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The reference encoder shifts each byte into bits and emits every full 6-bit group. High bits
// lost from the 32-bit accumulator have already been emitted, because the & 63 mask reads only the
// newest bits.
std::string encode(std::string_view bytes) {
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) text.push_back(kAlphabet[(bits >> (count -= 6)) & 63]);
    }
    // Leftover bits are padded with zeros: for the byte 0xFF the first symbol is 63 ('/'), then
    // (0xFF << 4) & 63 = 48 ('w'), giving "/w==".
    if (count > 0) text.push_back(kAlphabet[(bits << (6 - count)) & 63]);
    while (text.size() % 4 != 0) text.push_back('=');
    return text;
}

// Equality compares both acceptance and the value, so the decoder's fault texts must match the
// reference's exactly.
struct Outcome {
    bool ok = false;
    std::string value;  // bytes or fault text
    bool operator==(const Outcome&) const = default;
};

Outcome fault(std::string text) { return {false, std::move(text)}; }
Outcome symbol_fault(unsigned char byte, std::size_t at) {
    return fault("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(at) + ".");
}

// One byte at a time, the rules written out plainly: the first fault in text order.
Outcome reference_decode(std::string_view text) {
    std::size_t padding_at = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Only the first '=' is recorded; later '=' are allowed until a symbol follows.
            if (padding_at == std::string_view::npos) padding_at = i;
            continue;
        }
        // A symbol after padding is reported at the first '=', not at the symbol itself.
        if (padding_at != std::string_view::npos) return symbol_fault('=', padding_at);  // "=" inside the text
        if (value_of(c) < 0) return symbol_fault(c, i);
    }
    const std::size_t symbols_end = padding_at == std::string_view::npos ? text.size() : padding_at;
    // This counts the symbols in the unfinished last group (0 to 3).
    const std::size_t in_last_group = symbols_end % 4;
    // Padding after zero or one symbols cannot complete a byte: "AAAA=" faults at offset 4.
    if (padding_at != std::string_view::npos && in_last_group < 2) return symbol_fault('=', padding_at);
    // Unpadded text with one leftover symbol is a length fault that reports the whole text size.
    if (padding_at == std::string_view::npos && in_last_group == 1) {
        return fault("Invalid input length: " + std::to_string(text.size()));
    }
    // Two symbols carry 12 bits for one byte, leaving 4 unused bits (0x0F); three carry 18 bits
    // for two bytes, leaving 2 (0x03). Unused bits that are set are rejected: in "AB==" the value
    // of 'B' is 1, so the fault is "Invalid last symbol 66, offset 1.".
    if (in_last_group >= 2) {
        const int last = value_of(static_cast<unsigned char>(text[symbols_end - 1]));
        const int unused = in_last_group == 2 ? 0x0F : 0x03;
        if (last & unused) {
            return fault("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[symbols_end - 1])) +
                         ", offset " + std::to_string(symbols_end - 1) + ".");
        }
        const std::size_t padding = text.size() - symbols_end;
        // The first surplus '=' is reported.
        if (padding > 4 - in_last_group) return symbol_fault('=', symbols_end + 4 - in_last_group);
        // Missing padding also lands here, so unpadded "AA" gives "Invalid padding".
        if (padding < 4 - in_last_group) return fault("Invalid padding");
    }
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    // Symbols are shifted in 6 bits at a time and a byte is emitted whenever 8 bits are ready; the
    // leftover bits were already checked to be zero.
    for (std::size_t i = 0; i < symbols_end; ++i) {
        bits = (bits << 6) | static_cast<std::uint32_t>(value_of(static_cast<unsigned char>(text[i])));
        count += 6;
        if (count >= 8) bytes.push_back(static_cast<char>((bits >> (count -= 8)) & 0xFF));
    }
    return {true, bytes};
}

void check(std::string_view text, std::size_t chunk) {
    const auto decoded = corvanta::base64::decode(text);
    const Outcome ours = decoded ? Outcome{true, *decoded} : fault(decoded.error());
    const Outcome expected = reference_decode(text);
    // The check below requires that a text is accepted exactly when it re-encodes to itself.
    const bool canonical = ours.ok && encode(ours.value) == text;
    std::string chunked;
    if (ours.ok) {
        // The validated decoder gets a buffer of chunk bytes, and the parts it hands out must join
        // into the whole decode. Its result is ignored because that comparison catches any
        // difference.
        std::vector<char> buffer(chunk);
        (void)corvanta::base64::decode_validated(text, buffer, [&](std::string_view part) -> corvanta::Result<void> {
            chunked.append(part);
            return {};
        });
    }
    // The report gives sizes and fault texts but not the input; abort makes libFuzzer keep the
    // input as a crash and stops the driver.
    if (ours != expected || ours.ok != canonical || (ours.ok && chunked != ours.value)) {
        std::fprintf(stderr, "mismatch for %zu bytes of input: ours %s '%s', reference %s '%s'\n", text.size(),
                     ours.ok ? "ok" : "fault", ours.ok ? "" : ours.value.c_str(), expected.ok ? "ok" : "fault",
                     expected.ok ? "" : expected.value.c_str());
        std::abort();
    }
}

}  // namespace

#ifdef CORVANTA_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The chunk size is 3 to 63, taken from the input size: a size of 61 gives 3.
    check(std::string_view(reinterpret_cast<const char*>(data), size), 3 + size % 61);
    return 0;
}
#else
int main(int argc, char** argv) {
    // With the default 200000 iterations and seed 1, runs without arguments repeat exactly.
    const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
    std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // These replacement bytes for mutation case 0 mix alphabet symbols, '=' and bytes the decoder
    // must reject.
    const std::string_view near_alphabet = "AZaz09+/=-_ \n\r\t:.\x80\xC3\xFF";
    for (long n = 0; n < iterations; ++n) {
        // Mostly valid text with a few mutations, where the interesting faults live.
        std::string bytes(below(n % 100 == 0 ? 5000 : 200), '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        std::string text = encode(bytes);
        // From zero to three mutations are made, and zero leaves canonical text that must be
        // accepted.
        for (std::size_t m = below(4); m > 0; --m) {
            const std::size_t at = text.empty() ? 0 : below(text.size());
            switch (below(6)) {
                case 0: if (!text.empty()) text[at] = near_alphabet[below(near_alphabet.size())]; break;
                case 1: text.insert(at, 1, kAlphabet[below(64)]); break;
                case 2: if (!text.empty()) text.erase(at, 1); break;
                // Truncating to a random length reaches the length and padding faults.
                case 3: text.resize(below(text.size() + 1)); break;
                // One to three surplus '=' are appended.
                case 4: text.append(below(3) + 1, '='); break;
                default: if (!text.empty()) text[at] = static_cast<char>(random()); break;
            }
        }
        // The chunk sizes here range from 3 to 102.
        check(text, 3 + below(100));
    }
    std::printf("%ld inputs: the decoder agrees with the reference\n", iterations);
    return 0;
}
#endif
