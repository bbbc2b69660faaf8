// The start options: which dashboard addresses are shown, how the command line and the settings
// file combine, and the texts a refused start prints.
#include "core/startup_options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

namespace corvanta {
namespace {

using ::testing::HasSubstr;

// One address and the verdict check_dashboard_address must give; reason is only matched, as a
// substring, when the address is refused, so accepted cases leave it empty.
struct AddressCase {
    const char* address;
    bool accepted;
    const char* reason;  // part of the refusal text
};

TEST(DashboardAddress, OnlyHttpsOrLoopbackHttpIsShown) {
    // Accepted forms include an upper-case scheme and host, any 127.x.y.z address, localhost,
    // [::1] and an xn-- host. Refused forms include plain http: to any other host, hosts that only
    // begin like a loopback address, IPv4 and IPv6 hosts written otherwise than a browser would
    // rewrite them (the expected text names the form to write), and hosts outside ASCII.
    const AddressCase cases[] = {
        {"https://store.example/default/dashboard", true, ""},
        {"HTTPS://Store.Example:8443/x", true, ""},
        {"http://127.0.0.1:8787/default/dashboard", true, ""},
        {"http://127.9.200.1/", true, ""},
        {"http://localhost:3000/default/dashboard", true, ""},
        {"http://[::1]:8080/", true, ""},
        {"http://store.example/default/dashboard", false, "plain http: is accepted only on this computer"},
        {"http://192.168.1.20/", false, "plain http: is accepted only on this computer"},
        {"http://127.0.0.1.evil.example/", false, "plain http: is accepted only on this computer"},
        {"http://1270.0.0.1/", false, "the host 1270.0.0.1 is not a valid IPv4 address"},
        {"http://localhost@evil.example/", false, "not an absolute address with a host"},
        {"file:///etc/passwd", false, "not an absolute address with a host"},
        {"javascript:alert(1)", false, "not an absolute address with a host"},
        {"ftp://store.example/", false, "the scheme ftp: is not accepted"},
        {"store.example/default/dashboard", false, "not an absolute address with a host"},
        {"https://store.example/a b", false, "a space or a control character"},
        {"", false, "the address is empty"},
        // Written otherwise than the web view reports the origin: shown, but never admitted to call
        // a command, so refused at start with the form to write instead where there is one.
        {"https://b\xC3\xBC" "cher.example/", false, "outside ASCII (write an international host name in its xn-- form"},
        {"https://\xEF\xBD\x93\xEF\xBD\x94ore.example/", false, "outside ASCII"},  // full-width "st"
        {"https://xn--bcher-kva.example/", true, ""},
        {"https://store.example\\default\\dashboard", false, "it holds a backslash"},
        {"https://store.example:443:443/", false, "the port is written more than once"},
        {"https://st%6Fre.example/", false, "the host st%6fre.example holds '%'"},
        {"https://store*.example/", false, "holds '*'"},
        {"http://127.1/", false, "browsers read the host 127.1 as 127.0.0.1; write that"},
        {"http://0x7f.0.0.1/", false, "as 127.0.0.1; write that"},
        {"http://2130706433:8080/", false, "as 127.0.0.1; write that"},
        {"http://0177.0.0.1/", false, "as 127.0.0.1; write that"},
        {"https://1.2.3.4.5/", false, "is not a valid IPv4 address"},
        {"https://store.example.42/", false, "is not a valid IPv4 address"},
        {"http://[0:0:0:0:0:0:0:1]/", false, "browsers write the host [0:0:0:0:0:0:0:1] as [::1]; write that"},
        {"http://[::ffff:127.0.0.1]/", false, "as [::ffff:7f00:1]"},
        {"https://[2001:db8:0:0:1:0:0:1]/", false, "as [2001:db8::1:0:0:1]"},
        {"https://[1::2::3]/", false, "is not a valid IPv6 address"},
        {"https://[2001:DB8::1]:8443/", true, ""},
        {"https://store.example:0443/x", true, ""},
        {"https://store.example./", true, ""},
        {"https://store-1.example/", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto checked = check_dashboard_address(c.address);
        // Only the verdict is compared here, so a case with the wrong verdict fails on this line
        // alone and the text checks below are skipped.
        EXPECT_EQ(checked.has_value(), c.accepted);
        // Both conditions are needed: when a refusal was expected but the address was accepted,
        // checked holds a value and calling error() on it would be invalid.
        if (!c.accepted && !checked) {
            EXPECT_THAT(checked.error(), HasSubstr(std::string("'") + c.address + "'"));
            EXPECT_THAT(checked.error(), HasSubstr(c.reason));
            EXPECT_THAT(checked.error(), HasSubstr("Only https: addresses"));
        }
    }
}

// args is the command line without the program name; settings is the settings file's text, or
// nullopt for no file; dashboard and page are the expected result; an empty error string marks a
// case that must be accepted.
struct OptionsCase {
    std::vector<std::string> args;
    std::optional<std::string> settings;
    std::optional<std::string> dashboard;  // expected, when accepted
    StartPage page;
    const char* error;  // part of the error text; empty when accepted
};

TEST(StartupOptions, CommandLineAndSettingsFile) {
    // A settings file naming a different dashboard from the command-line cases, so the precedence
    // cases can tell which source won.
    const std::string file_dashboard = R"({"dashboard": "https://file.example/default/dashboard"})";
    const OptionsCase cases[] = {
        {{}, std::nullopt, std::nullopt, StartPage::Dashboard, ""},
        {{"--page", "agent"}, std::nullopt, std::nullopt, StartPage::Agent, ""},
        {{"--page=dashboard"}, std::nullopt, std::nullopt, StartPage::Dashboard, ""},
        {{"--dashboard", "https://cli.example/d"}, std::nullopt, "https://cli.example/d", StartPage::Dashboard, ""},
        {{"--dashboard=http://127.0.0.1:9/d", "--page", "agent"}, std::nullopt, "http://127.0.0.1:9/d", StartPage::Agent, ""},
        // The command line wins over the file; the file applies when the command line is silent.
        {{"--dashboard", "https://cli.example/d"}, file_dashboard, "https://cli.example/d", StartPage::Dashboard, ""},
        {{}, file_dashboard, "https://file.example/default/dashboard", StartPage::Dashboard, ""},
        {{}, R"({"other": 1})", std::nullopt, StartPage::Dashboard, ""},
        {{}, R"({"dashboard": null})", std::nullopt, StartPage::Dashboard, ""},
        // Refusals.
        {{"--dashboard", "http://store.example/"}, std::nullopt, std::nullopt, StartPage::Dashboard,
         "plain http: is accepted only on this computer"},
        {{"--dashboard"}, std::nullopt, std::nullopt, StartPage::Dashboard, "the option --dashboard needs a value"},
        {{"--page", "settings"}, std::nullopt, std::nullopt, StartPage::Dashboard, "unknown page 'settings'"},
        {{"--verbose"}, std::nullopt, std::nullopt, StartPage::Dashboard, "unknown argument '--verbose'"},
        {{}, R"({"dashboard": "http://store.example/"})", std::nullopt, StartPage::Dashboard,
         "plain http: is accepted only on this computer"},
        {{}, R"({"dashboard": 42})", std::nullopt, StartPage::Dashboard, "\"dashboard\" must be a text"},
        {{}, "{not json", std::nullopt, StartPage::Dashboard, "not valid JSON"},
        {{}, "[]", std::nullopt, StartPage::Dashboard, "must hold a JSON object"},
    };
    for (const auto& c : cases) {
        // Each case is labelled with its arguments and its settings text, or "(none)" when there
        // is no file, so a failure names the case.
        SCOPED_TRACE(::testing::PrintToString(c.args) + " settings=" + c.settings.value_or("(none)"));
        // settings views the text held in c.settings, which lives as long as the cases array, so
        // the view stays valid during the call.
        std::optional<std::string_view> settings;
        if (c.settings) settings = *c.settings;
        const auto options = parse_startup_options(c.args, settings);
        // Every accepted case uses the literal "", so an empty error text is how an acceptance is
        // recognised.
        if (*c.error == '\0') {
            ASSERT_TRUE(options.has_value()) << options.error();
            EXPECT_EQ(options->dashboard, c.dashboard);
            EXPECT_EQ(options->page, c.page);
        } else {
            // Refusals match only part of the error text, so the wording around the reason can
            // change without breaking these cases.
            ASSERT_FALSE(options.has_value());
            EXPECT_THAT(options.error(), HasSubstr(c.error));
        }
    }
}

// --help and --version stop the start before the settings file matters; --page is remembered as
// given, so a second start passes it on to the running agent.
TEST(StartupOptions, HelpVersionAndAGivenPage) {
    // help, version and page_given are the flags each command line must set; "-h" counts as help,
    // help and version can both be set by one command line, and both the "--page x" and "--page=x"
    // forms count as a given page.
    const struct {
        std::vector<std::string> args;
        bool help, version, page_given;
    } cases[] = {
        {{}, false, false, false},
        {{"--version"}, false, true, false},
        {{"--help"}, true, false, false},
        {{"-h", "--version"}, true, true, false},
        {{"--page", "dashboard"}, false, false, true},
        {{"--page=agent", "--version"}, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // No settings file is passed, so these cases depend on the command line alone.
        const auto options = parse_startup_options(c.args, std::nullopt);
        ASSERT_TRUE(options.has_value()) << options.error();
        // The three flags are compared as one tuple, so a failure prints all three values
        // together.
        EXPECT_EQ(std::tuple(options->help, options->version, options->page_given), std::tuple(c.help, c.version, c.page_given));
    }
    // The exact line, with its two leading spaces, its column alignment and both line breaks, pins
    // the layout of the usage text and not only the option's presence.
    EXPECT_THAT(startup_usage_text(), HasSubstr("\n  --version         print the version and exit\n"));
}

}  // namespace
}  // namespace corvanta
