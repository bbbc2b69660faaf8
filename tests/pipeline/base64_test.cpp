// The strict base64 decoder: accepted texts, each fault with its byte and offset, which fault wins
// when there are several, and chunked decoding.
#include <gtest/gtest.h>

#include <random>

#include "core/base64.hpp"

namespace corvanta {
namespace {

// A separate reference encoder for the standard alphabet with "=" padding, so the inputs are not
// built by the code under test. Each full group of 3 bytes becomes four 6-bit symbols: "foo" packs
// to 0x666F6F, which splits into 25, 38, 61, 47 and gives "Zm9v".
std::string encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) text.push_back(kAlphabet[(v >> shift) & 63]);
    }
    // One leftover byte gives two symbols and "==": "f" is 0x66, split as 25 and 32, giving
    // "Zg==". Two leftover bytes give three symbols and one "=".
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        text += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return text;
}

struct Case {
    std::string text;
    std::string expected;  // the decoded bytes, or the fault's description
    bool ok;
};

TEST(Base64, DecodesOrReportsTheFirstFault) {
    const std::string long_clean(100, 'A');
    // Symbols are checked in text order, before length and padding. "Zm9vY" has only good symbols,
    // so its length is the fault. In "Zh" the last symbol 'h' (33) sets low bits that a one-byte
    // group must leave zero, whereas 'g' (32) leaves them clear.
    const Case cases[] = {
        {"", "", true},
        {"Zg==", "f", true},
        {"Zm8=", "fo", true},
        {"Zm9v", "foo", true},
        {"Zm9vYmFy", "foobar", true},
        {"+/+/", "\xfb\xff\xbf", true},
        {"data:application/pdf;base64,JVBERi0=", "Invalid symbol 58, offset 4.", false},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4.", false},
        {"Zm9v\r\nYmFy", "Invalid symbol 13, offset 4.", false},
        {"Zm9v YmFy", "Invalid symbol 32, offset 4.", false},
        {"Zm9v\xC3\xA9mFy", "Invalid symbol 195, offset 4.", false},
        {"Zm-v", "Invalid symbol 45, offset 2.", false},  // the URL-safe alphabet is not ours
        {"Zm9vYg", "Invalid padding", false},
        {"Zm9vYmE", "Invalid padding", false},
        {"Zm9vYg=", "Invalid padding", false},
        {"Zm9vY", "Invalid input length: 5", false},
        {"Zm9vYh==", "Invalid last symbol 104, offset 5.", false},
        {"Zm9=", "Invalid last symbol 57, offset 2.", false},
        {"Zg=a", "Invalid symbol 61, offset 2.", false},       // "=" inside the text
        {"Zg==Zg==", "Invalid symbol 61, offset 2.", false},   // two texts run together
        {"Zg===", "Invalid symbol 61, offset 4.", false},      // more "=" than the group takes
        {"Zm8==", "Invalid symbol 61, offset 4.", false},
        {"Z===", "Invalid symbol 61, offset 1.", false},
        {"====", "Invalid symbol 61, offset 0.", false},
        {"Zm9vY=", "Invalid symbol 61, offset 5.", false},     // a lone symbol takes no padding
        // Several faults: the first in text order.
        {"Z!g\n", "Invalid symbol 33, offset 1.", false},
        {"Zh", "Invalid last symbol 104, offset 1.", false},  // before the missing padding
        {"Zh===", "Invalid last symbol 104, offset 1.", false},
        {"Zg==\n", "Invalid symbol 61, offset 2.", false},
        {long_clean + "*AAA", "Invalid symbol 42, offset 100.", false},  // past the first block
        {std::string(128, 'A') + "AAAAAAA", "Invalid padding", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = base64::decode(c.text);
        // On a mismatch, the message shows the decoded bytes or the error text.
        ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? *decoded : decoded.error());
        EXPECT_EQ(c.ok ? *decoded : decoded.error(), c.expected);
        // For validate only the size on success is checked here; its fault messages are covered by
        // the next test.
        const auto size = base64::validate(c.text);
        if (c.ok) {
            EXPECT_EQ(*size, c.expected.size());
        }
    }
}

TEST(Base64, FaultOffsetsHoldAtEveryPositionOfALongText) {
    // 300 bytes encode to exactly 400 symbols with no padding.
    const std::string clean = encode(std::string(300, 'x'));
    // A step of 7 puts the tab at every position within a 4-symbol group. Stopping 4 short keeps
    // it out of the last group.
    for (std::size_t at = 0; at < clean.size() - 4; at += 7) {
        std::string text = clean;
        text[at] = '\t';
        EXPECT_EQ(base64::validate(text).error(), "Invalid symbol 9, offset " + std::to_string(at) + ".");
    }
}

TEST(Base64, ChunkedDecodingMatchesWholeDecoding) {
    // The fixed seed gives the same bytes on every run. Sizes 0 to 5 cover every padding case, and
    // the larger sizes are not multiples of the buffer sizes.
    std::mt19937 random(7);
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 299u, 1000u, 4099u}) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const std::string text = encode(bytes);
        ASSERT_EQ(*base64::decode(text), bytes);
        // Buffers range from one 3-byte group up to 64 KiB, which is larger than any output here;
        // each chunk passed to the sink must fit the buffer.
        for (std::size_t buffer_size : {3u, 4u, 7u, 64u, 1u << 16}) {
            std::vector<char> buffer(buffer_size);
            std::string out;
            auto done = base64::decode_validated(text, buffer, [&](std::string_view chunk) -> Result<void> {
                EXPECT_LE(chunk.size(), buffer_size);
                out.append(chunk);
                return {};
            });
            ASSERT_TRUE(done);
            EXPECT_EQ(out, bytes) << size << " bytes through a buffer of " << buffer_size;
        }
    }
}

TEST(Base64, SinkErrorStopsDecoding) {
    std::vector<char> buffer(3);
    int calls = 0;
    // "Zm9vYmFy" decodes to 6 bytes, which is two chunks through this 3-byte buffer. The sink
    // fails on the first, so its error comes back unchanged and the second chunk is never
    // delivered.
    auto done = base64::decode_validated("Zm9vYmFy", buffer, [&](std::string_view) -> Result<void> {
        ++calls;
        return fail("disk full");
    });
    EXPECT_EQ(done.error(), "disk full");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace corvanta
