// Captured output becomes text: valid UTF-8 unchanged, each invalid sequence one U+FFFD.
#include <gtest/gtest.h>

#include "core/utf8_text.hpp"

namespace corvanta {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ascii\r\n", "plain ascii\r\n"},
        {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x96\xA8", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x96\xA8"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC3", R},                                  // truncated at the end
        {"\xE2\x82", R},                              // truncated three-byte sequence: one replacement
        {"\xE2\x82" "A", R + "A"},
        {"\xC0\xAF", R + R},                          // overlong lead bytes are never valid
        {"\xED\xA0\x80", R + R + R},                  // an encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
        {"\x80\x80", R + R},                          // lone continuation bytes
        {"\xF0\x9F\x96", R},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), text);
}

TEST(DecodeUtf8Lossy, ValidityCheckAgrees) {
    EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

}  // namespace
}  // namespace corvanta
