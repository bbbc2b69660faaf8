// The WebView2 backend's page side: the numbered messages between page and program, the page
// script, and which embedded file an address on the local origin names.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "shell/wv2_bridge.hpp"

namespace {

using corvanta::shell::wv2::answer_message;
using corvanta::shell::local_file_key;
using corvanta::shell::wv2::page_script;
using corvanta::shell::wv2::parse_page_message;

// The local origin handed to local_file_key; only addresses with exactly this scheme, host and
// default port map to an embedded file key.
constexpr const char* kLocal = "http://corvanta.localhost";

TEST(PageMessage, ReadsDocumentKeyNumberAndCallText) {
    // The call member is itself a JSON text inside a string, and the parser keeps it as text
    // rather than parsing it.
    const auto message = parse_page_message(R"({"doc": "0a1b2c3d", "id": 7, "call": "{\"cmd\":\"greet\"}"})");
    ASSERT_TRUE(message.has_value()) << message.error();
    EXPECT_EQ(message->document, "0a1b2c3d");
    EXPECT_EQ(message->id, 7u);
    EXPECT_EQ(message->call, R"({"cmd":"greet"})");
}

TEST(PageMessage, RefusesWhatIsNotACall) {
    // Each error text is compared exactly. A deeply nested array is reported like malformed text;
    // doc must be a non-empty string of limited length; id must be a non-negative whole JSON
    // number, so -1, 1.5 and "1" are refused; call must be a string, so an object is refused.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "the page's message is not JSON"},
        {"{\"id\": 1, ", "the page's message is not JSON"},
        {"{\"doc\": \"d\", \"id\": 1, \"x\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
         "the page's message is not JSON"},
        {"[1, \"x\"]", "the page's message is not a JSON object"},
        {R"({"id": 1, "call": "x"})", "the page's message has no document key"},
        {R"({"doc": "", "id": 1, "call": "x"})", "the page's message has no document key"},
        {R"({"doc": 5, "id": 1, "call": "x"})", "the page's message has no document key"},
        {R"({"doc": "00000000000000000000000000000000000000000000000000000000000000000", "id": 1, "call": "x"})",
         "the page's message has no document key"},
        {R"({"doc": "d", "call": "x"})", "the page's message has no call number"},
        {R"({"doc": "d", "id": -1, "call": "x"})", "the page's message has no call number"},
        {R"({"doc": "d", "id": 1.5, "call": "x"})", "the page's message has no call number"},
        {R"({"doc": "d", "id": "1", "call": "x"})", "the page's message has no call number"},
        {R"({"doc": "d", "id": 1})", "the page's message has no call text"},
        {R"({"doc": "d", "id": 1, "call": {"cmd": "greet"}})", "the page's message has no call text"},
    };
    for (const auto& [text, error] : cases) {
        const auto message = parse_page_message(text);
        // The message text is streamed into each failure so that the failing case can be
        // identified.
        ASSERT_FALSE(message.has_value()) << text;
        EXPECT_EQ(message.error(), error) << text;
    }
}

TEST(PageMessage, AnswerCarriesTheDocumentKeyTheNumberAndTheEnvelopeAsText) {
    // The envelope holds quotes, a line break and non-ASCII text; it must reach the page unchanged.
    const std::string envelope = "[false, \"Printer \\\"Büro\\\"\\nnot found\"]";
    // The largest 64-bit id, 2^64−1, shows that the number reaches the page without loss or sign
    // change.
    const auto answer = nlohmann::json::parse(answer_message("9f00", 18446744073709551615ull, envelope));
    EXPECT_EQ(answer.at("doc").get<std::string>(), "9f00");
    EXPECT_EQ(answer.at("id").get<std::uint64_t>(), 18446744073709551615ull);
    // The envelope travels as a JSON string value, so parsing the answer back yields exactly the
    // envelope's bytes, quotes and line break included.
    EXPECT_EQ(answer.at("envelope").get<std::string>(), envelope);
}

// The %TRANSPORT% placeholder must be replaced; then the top-frame guard comes before the
// transport code, which comes before the plug-in scripts in the order given.
TEST(PageScript, MainFrameOnlyWithTransportThenPluginScriptsInOrder) {
    const std::string script = page_script({"/*first plug-in*/", "/*second plug-in*/"});
    EXPECT_EQ(script.find("%TRANSPORT%"), std::string::npos);
    const auto guard = script.find("if (window.top !== window) return;");
    const auto transport = script.find("window.chrome.webview");
    const auto first = script.find("/*first plug-in*/");
    const auto second = script.find("/*second plug-in*/");
    ASSERT_NE(guard, std::string::npos);
    ASSERT_NE(transport, std::string::npos);
    EXPECT_LT(guard, transport);
    EXPECT_LT(transport, first);
    EXPECT_LT(first, second);
    // Needed because std::string::npos is the largest value: a missing second script would still
    // pass the EXPECT_LT(first, second) check above.
    EXPECT_NE(second, std::string::npos);
}

// An empty path or "/" maps to "/index.html", the query and fragment are dropped, the host is
// matched regardless of case and an explicit :80 is accepted. Another scheme, port, host or a user
// part gives nullopt, while a file that does not exist still gets a key.
TEST(LocalFileKey, MapsAddressesOnTheLocalOriginOnly) {
    const struct {
        const char* address;
        std::optional<std::string> key;
    } cases[] = {
        {"http://corvanta.localhost", "/index.html"},
        {"http://corvanta.localhost/", "/index.html"},
        {"http://corvanta.localhost/?x=1", "/index.html"},
        {"http://corvanta.localhost/main.js", "/main.js"},
        {"http://corvanta.localhost/styles.css?v=2#top", "/styles.css"},
        {"http://CORVANTA.localhost:80/main.js", "/main.js"},
        {"http://corvanta.localhost/missing.txt", "/missing.txt"},  // looked up, then 404
        {"https://corvanta.localhost/main.js", std::nullopt},
        {"http://corvanta.localhost:8080/main.js", std::nullopt},
        {"http://corvanta.localhost.evil.example/main.js", std::nullopt},
        {"http://user@corvanta.localhost/main.js", std::nullopt},
        {"https://dashboard.corvanta.example/main.js", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& [address, key] : cases) EXPECT_EQ(local_file_key(address, kLocal), key) << address;
}

}  // namespace
