// The bridge's reading of a page's call: what any page may send (deep, wide, malformed) is refused
// with a text and never reaches the stack or memory beyond the bridge's limits.
#include <gtest/gtest.h>

#include <string>

#include "shell/shell.hpp"

namespace corvanta::shell {
namespace {

// Builds depth opening brackets followed by as many closing ones, so nested(2) is "[[]]". Inside
// the message's outer object, nested(63) makes 64 levels and nested(65) makes 66, so the accepted
// and refused rows bracket the depth limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeMessage, DeepWideAndMalformedMessagesAreRefusedWithAText) {
    // One flat array of 100,001 zeros, the "[0" plus 100,000 ",0" items, so the value count is
    // exceeded without any nesting.
    std::string wide = "[0";
    for (int i = 0; i < 100000; ++i) wide += ",0";
    wide += "]";
    const struct {
        std::string name;
        std::string text;
        // The expected start of the error text. The rows' own texts are a row name, the message
        // and this prefix.
        std::string error_start;  // empty: read
    } rows[] = {
        {"arguments 63 deep", R"({"cmd":"greet","args":)" + nested(63) + "}", ""},
        {"arguments 65 deep", R"({"cmd":"greet","args":)" + nested(65) + "}",
         "The bridge message cannot be read: nesting too deep at byte "},
        {"options 75,000 deep", R"({"cmd":"print_file","args":{"options":)" + nested(75000) + "}}",
         "The bridge message cannot be read: nesting too deep at byte "},
        {"a title 1,000,000 deep", R"({"cmd":"print_raw","args":{"title":)" + nested(1000000) + "}}",
         "The bridge message cannot be read: nesting too deep at byte "},
        {"100,001 values", R"({"cmd":"greet","args":)" + wide + "}", "The bridge message cannot be read: too many values at byte "},
        {"not JSON", R"({"cmd":"greet",)", "The bridge message cannot be read: expected a member name at byte 15"},
        {"not an object", "[1]", "The bridge message is not a JSON object"},
        {"no command", R"({"args":{}})", "The bridge message names no command"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The result is either a message or an error text, so each row checks one branch. The byte
        // offset 15 in the "not JSON" row is the length of the cut-off text, which is where
        // reading ran out.
        const auto message = parse_bridge_message(row.text);
        if (row.error_start.empty()) {
            ASSERT_TRUE(message) << message.error();
            EXPECT_EQ(message->command, "greet");
        } else {
            ASSERT_FALSE(message);
            // Only a prefix is compared, so the byte offsets of the depth and width errors are not
            // pinned down.
            EXPECT_TRUE(message.error().starts_with(row.error_start)) << message.error();
        }
    }
}

}  // namespace
}  // namespace corvanta::shell
