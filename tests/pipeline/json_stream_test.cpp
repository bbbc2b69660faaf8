// The args-file JSON reader agrees with nlohmann on what is JSON and what it means.
#include <gtest/gtest.h>

#include <sstream>

#include "core/json_stream.hpp"

namespace corvanta {
namespace {

// Each text is read by both parsers, which must agree on whether it is JSON and, when it is, on
// its value; the texts mix valid documents (duplicate keys, escaped surrogate pairs, raw UTF-8)
// with broken ones such as trailing commas, leading zeros, lone surrogates, bad escapes, raw
// newlines and truncated input.
TEST(JsonStream, AgreesWithNlohmann) {
    const std::string texts[] = {
        R"({"pdfBase64": "JVBERg==", "printerName": "Front \"Desk\"", "copies": 3})",
        R"( [1, -2, 3.5, 1e3, 18446744073709551615, -9223372036854775808, true, false, null] )",
        R"({"a": {"b": [[], {}, ""]}, "a": 2})",
        R"("\u00e9\ud83d\ude00\n\t\\\/")",
        "\"caf\xC3\xA9\"",
        R"({"a": 1,})", R"([1 2])", R"({"a" 1})", "[01]", "[1.]", "[-]", "\"\\x\"", "\"a\nb\"",
        "\"\\ud83d\"", "\"\\ude00\"", "\"\xC3\"", "tru", "nul", "{} {}", "", "[", "{\"a\":", "\"abc",
    };
    for (const auto& text : texts) {
        std::istringstream in(text);
        const auto ours = parse_json_stream(in, text.size());
        // With no callback and exceptions turned off, nlohmann returns a discarded value for bad
        // input instead of throwing.
        const auto theirs = nlohmann::json::parse(text, nullptr, false);
        EXPECT_EQ(ours.has_value(), !theirs.is_discarded()) << text << (ours ? "" : " -> " + ours.error());
        if (ours && !theirs.is_discarded()) {
            EXPECT_EQ(*ours, theirs) << text;
            // The dumps are compared too, because numbers of different types can compare equal yet
            // print differently, e.g. 1e3 is a float and dumps as "1000.0".
            EXPECT_EQ(ours->dump(), theirs.dump()) << text;  // integers stay integers, unsigned stays unsigned
        }
    }
}

TEST(JsonStream, LargeStringReadOnceAndDeepNestingRefused) {
    // 3 << 20 is 3 MiB; the size given leaves room for the 17 bytes of the surrounding object.
    const std::string document(3 << 20, 'A');
    std::istringstream in("{\"pdfBase64\": \"" + document + "\"}");
    const auto args = parse_json_stream(in, document.size() + 20);
    ASSERT_TRUE(args);
    EXPECT_EQ((*args)["pdfBase64"], document);

    // 100000 unclosed brackets with no size given must be refused with an error that starts
    // "nesting too deep".
    std::istringstream deep(std::string(100000, '['));
    EXPECT_TRUE(parse_json_stream(deep).error().starts_with("nesting too deep"));
}

}  // namespace
}  // namespace corvanta
