// The admission rule: which window and origin may call which command, as a table of cases; the
// dispatcher's order (admission before the table and the plug-ins); and corvanta-call's
// --window/--origin running the same rule as the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/admission.hpp"
#include "core/dispatch.hpp"
#include "lib/command_table.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "shell/app_context.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

// The dashboard origin; with kLocal, one of the two origins the policy admits.
constexpr const char* kDashboard = "https://dashboard.corvanta.example";
constexpr const char* kLocal = "corvanta://localhost";

// A fresh policy for each call: two granted plug-in commands and one local command; every other
// command counts as the window's own.
AdmissionPolicy policy() {
    AdmissionPolicy p;
    p.local_origin = kLocal;
    p.dashboard_origin = kDashboard;
    p.plugin_grant = {"plugin:opener|open_url", "plugin:window|title"};
    p.local_commands = {"get_print_outcome"};
    return p;
}

// One row of the table: window label, origin text, command name and whether admission must pass.
struct Case {
    const char* window;
    const char* origin;
    const char* command;
    bool allowed;
};

class AdmissionTable : public ::testing::TestWithParam<Case> {};

// Every refusal carries exactly the same text, whatever the reason (window, origin or grant).
TEST_P(AdmissionTable, AllowsOrRefusesWithTheAclText) {
    const auto& c = GetParam();
    const auto result = admit(policy(), Caller{c.window, c.origin}, c.command);
    if (c.allowed) {
        EXPECT_TRUE(result.has_value()) << result.error();
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
}

// The rows show origins compared after reduction to scheme, host and port: the host's case and the
// page path do not count, and an explicit 443 equals none, while another scheme, port, host suffix
// or user part is refused; unknown commands pass admission here.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdmissionTable,
    ::testing::Values(
        // Own commands: window main, local or dashboard origin.
        Case{"main", kDashboard, "print_file", true},
        Case{"main", kDashboard, "print_raw", true},
        Case{"main", kLocal, "print_raw", true},
        Case{"other", kLocal, "print_raw", false},
        Case{"main", "https://evil.example", "print_raw", false},
        Case{"main", "https://dashboard.corvanta.example:443", "list_printers_local", true},
        Case{"main", "HTTPS://Dashboard.Corvanta.Example", "greet", true},
        Case{"main", kLocal, "greet", true},
        Case{"main", "corvanta://localhost/index.html", "greet", true},
        Case{"main", kDashboard, "no_such_command", true},  // refused later as "not found"
        Case{"other", kDashboard, "greet", false},
        Case{"", kLocal, "greet", false},
        Case{"main", "http://dashboard.corvanta.example", "print_file", false},      // scheme
        Case{"main", "https://dashboard.corvanta.example:8443", "print_file", false},  // port
        Case{"main", "https://dashboard.corvanta.example.evil", "print_file", false},  // host suffix
        Case{"main", "https://evil.example", "list_printers_local", false},
        Case{"main", "https://user@dashboard.corvanta.example", "greet", false},
        Case{"main", "null", "greet", false},
        Case{"main", "", "greet", false},
        Case{"main", "corvanta://evil", "greet", false},
        // Local commands: window main, local origin only.
        Case{"main", kLocal, "get_print_outcome", true},
        Case{"main", kDashboard, "get_print_outcome", false},
        Case{"other", kLocal, "get_print_outcome", false},
        Case{"main", "https://evil.example", "get_print_outcome", false},
        // Plug-in commands: window main, local origin, granted command.
        Case{"main", kLocal, "plugin:opener|open_url", true},
        Case{"main", kLocal, "plugin:window|title", true},
        Case{"main", kLocal, "plugin:opener|open_path", false},
        Case{"main", kDashboard, "plugin:window|title", false},
        Case{"main", kDashboard, "plugin:opener|open_url", false},
        Case{"other", kLocal, "plugin:window|title", false}));

// The host is lowercased, https gets port 443 when none is given, IPv6 keeps its brackets, and the
// custom scheme has no port; the bad cases cover an empty host, a port out of range or
// non-numeric, a missing or malformed scheme, and user info.
TEST(ParseOrigin, ReducesToSchemeHostAndPort) {
    EXPECT_EQ(parse_origin("https://A.example/x?y#z"), (Origin{"https", "a.example", 443}));
    EXPECT_EQ(parse_origin("http://127.0.0.1:8080"), (Origin{"http", "127.0.0.1", 8080}));
    EXPECT_EQ(parse_origin("http://[::1]:81/"), (Origin{"http", "[::1]", 81}));
    EXPECT_EQ(parse_origin("corvanta://localhost"), (Origin{"corvanta", "localhost", std::nullopt}));
    for (const char* bad : {"null", "", "https://", "https://host:99999", "https://host:8x", "//host", "1http://h",
                            "https://u:p@host"})
        EXPECT_FALSE(parse_origin(bad).has_value()) << bad;
}

// Records which door a call went through; the answer is the name of that door.
struct Doors {
    // The table door answers only "greet" and the plug-in door only "plugin:window|title"; each
    // returns false for anything else, so the dispatcher can go on, and the reply text names the
    // door that answered.
    Dispatcher make() {
        return Dispatcher(
            [this](CommandCall& call) {
                if (call.command != "greet") return false;
                call.responder.resolve_text("table");
                return true;
            },
            policy(),
            [](CommandCall& call, const Caller&) {
                if (call.command != "plugin:window|title") return false;
                call.responder.resolve_text("plugin");
                return true;
            });
    }
};

// The responder keeps the resolved flag and the reply parsed as a JSON string; "unanswered"
// remains if it is never called, and the answer is read right after dispatch returns.
std::pair<bool, std::string> call(Dispatcher& dispatcher, const std::string& command, const Caller& caller) {
    std::pair<bool, std::string> answer{false, "unanswered"};
    CommandCall c{command, nlohmann::json::object(),
                  Responder([&](bool resolved, std::string json) { answer = {resolved, nlohmann::json::parse(json)}; })};
    dispatcher.dispatch(std::move(c), caller);
    return answer;
}

// A plug-in command from the dashboard is refused with the ACL text, not "not found", so admission
// runs before either door is tried.
TEST(DispatcherWithCaller, AdmitsThenRoutesToTheTableOrThePlugins) {
    Doors doors;
    auto dispatcher = doors.make();
    const Caller local{"main", kLocal}, dashboard{"main", kDashboard};
    EXPECT_EQ(call(dispatcher, "greet", dashboard), std::make_pair(true, std::string("table")));
    EXPECT_EQ(call(dispatcher, "plugin:window|title", local), std::make_pair(true, std::string("plugin")));
    EXPECT_EQ(call(dispatcher, "plugin:window|title", dashboard),
              std::make_pair(false, std::string("Command plugin:window|title not allowed by ACL")));
    EXPECT_EQ(call(dispatcher, "greet", Caller{"main", "https://evil.example"}),
              std::make_pair(false, std::string("Command greet not allowed by ACL")));
    // "Greet" passes admission as an unknown command, but the table matches names with case, so it
    // ends as "not found".
    EXPECT_EQ(call(dispatcher, "Greet", dashboard), std::make_pair(false, std::string("Command Greet not found")));
    // A granted plug-in name that no plug-in knows.
    EXPECT_EQ(call(dispatcher, "plugin:opener|open_url", local),
              std::make_pair(false, std::string("Command plugin:opener|open_url not found")));
}

// '*' matches any run of characters, also an empty one ("mailto:"), and the pattern must cover the
// whole text: "a*b*c" fails on text ending in "Z".
TEST(GlobMatch, OpenerScopePatterns) {
    EXPECT_TRUE(shell::glob_match("https://*", "https://example.com/a"));
    EXPECT_TRUE(shell::glob_match("mailto:*", "mailto:"));
    EXPECT_FALSE(shell::glob_match("https://*", "file:///etc/passwd"));
    EXPECT_FALSE(shell::glob_match("http://*", "https://example.com"));
    EXPECT_TRUE(shell::glob_match("a*b*c", "aXbYbZc"));
    EXPECT_FALSE(shell::glob_match("a*b*c", "aXbYbZ"));
}

// The embedded files are compared byte for byte with the sources under CORVANTA_SOURCE_DIR/src;
// the variable must be set, as getenv's result is used unchecked.
TEST(GeneratedContext, HoldsTheWindowPagesAndGrant) {
    auto context = shell::generated_app_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->product.identifier, "com.corvanta.store");
    ASSERT_EQ(context->windows.size(), 1u);
    const auto& window = context->windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Corvanta");
    EXPECT_EQ(window.url, context->dashboard_origin + "/default/dashboard");
    EXPECT_EQ(window.width, 800);
    EXPECT_EQ(window.height, 600);
    EXPECT_FALSE(window.incognito);
    for (const char* key : {"/index.html", "/main.js", "/styles.css"}) {
        const auto* file = context->find_file(key);
        ASSERT_NE(file, nullptr) << key;
        // substr(1) drops the key's leading '/', turning "/index.html" into a path relative to
        // src.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()),
                  testing::read_file(platform::path_from_text(std::getenv("CORVANTA_SOURCE_DIR")) / "src" / std::string(key).substr(1)))
            << key;
    }
    // The generated grant holds more than the test policy, and its order is not part of the
    // contract; the local commands and the opener scope are checked in order.
    EXPECT_THAT(context->admission.plugin_grant,
                ::testing::UnorderedElementsAre("plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                                                "plugin:window|title", "plugin:diagnostics|save_page_state"));
    EXPECT_THAT(context->admission.local_commands, ::testing::ElementsAre("get_print_outcome"));
    EXPECT_THAT(context->opener_scope, ::testing::ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
}

// corvanta-call --window/--origin: the same rule, from the command line.
TEST(CorvantaCallAdmission, RunsTheRuleBeforeTheCommand) {
    auto context = shell::generated_app_context();
    ASSERT_TRUE(context.has_value());
    const auto program = platform::path_to_text(testing::helper_program("corvanta-call"));
    struct Run {
        std::vector<std::string> args;
        std::uint32_t status;
        std::string output;
    };
    const std::string greeting = nlohmann::json(greeting_for("Ada")).dump();
    // The options come in either order before the command, and the args JSON after it is optional;
    // exit 0 carries the reply, exit 1 a refusal or "not found" as a JSON string.
    const std::vector<Run> runs = {
        {{"--window", "main", "--origin", context->dashboard_origin, "greet", R"({"name":"Ada"})"}, 0, greeting},
        {{"--origin", context->local_origin, "--window", "main", "greet", R"({"name":"Ada"})"}, 0, greeting},
        {{"--window", "main", "--origin", "https://evil.example", "greet", R"({"name":"Ada"})"}, 1,
         R"("Command greet not allowed by ACL")"},
        {{"--window", "other", "--origin", context->dashboard_origin, "print_file", "{}"}, 1,
         R"("Command print_file not allowed by ACL")"},
        {{"--window", "main", "--origin", context->dashboard_origin, "plugin:window|title"}, 1,
         R"("Command plugin:window|title not allowed by ACL")"},
        {{"--window", "main", "--origin", context->dashboard_origin, "Greet"}, 1, R"("Command Greet not found")"},
        // The agent page's own question: its origin only, never the dashboard's.
        {{"--window", "main", "--origin", context->dashboard_origin, "get_print_outcome", R"({"jobToken":"t"})"}, 1,
         R"("Command get_print_outcome not allowed by ACL")"},
        {{"--window", "main", "--origin", context->local_origin, "get_print_outcome", R"({"jobToken":"t"})"}, 0,
         R"({"state":"unknown"})"},
    };
    for (const auto& run : runs) {
        auto result = platform::run_captured(program, run.args);
        ASSERT_TRUE(result.has_value()) << result.error();
        // Index 4 is the command name in every run, as each has two options with their values
        // first.
        EXPECT_EQ(result->exit_code, run.status) << run.args[4];
        // Trailing CR and LF are trimmed so Windows line endings compare equal.
        EXPECT_EQ(result->stdout_bytes.substr(0, result->stdout_bytes.find_last_not_of("\r\n") + 1), run.output)
            << run.args[4];
    }
    // A missing --origin, an option without its value, and an option with no command each count as
    // a usage error, exit 2.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--window", "main", "greet"},
                                               std::vector<std::string>{"greet", "--window"},
                                               std::vector<std::string>{"--origin"}}) {
        auto result = platform::run_captured(program, bad);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exit_code, 2u);
    }
}

}  // namespace
}  // namespace corvanta
