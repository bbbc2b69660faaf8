// The diagnostics bundle's parts: how a printer identifier is cut, how web addresses lose their
// secrets in free text, what of the page's reported state is kept; then the whole bundle, written
// from a fake print system, a log folder and a page state with secrets in it, for
// check_bundle.py to unpack with a zip reader of its own (CORVANTA_DIAGNOSTICS_BUNDLE names the file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_print_backend.hpp"
#include "lib/about.hpp"
#include "lib/diagnostics.hpp"
#include "platform/filesystem.hpp"
#include "platform/os_version.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

// A masked identifier keeps its last four characters after an ellipsis, but an identifier of four
// characters or fewer shows nothing: "abcde" gives "…bcde", while "abcd" would be shown whole, so
// it gives "(not shown)".
TEST(Diagnostics, PrinterIdentifierShowsOnlyItsLastFourCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"8f14e45f-ceea-467f-a8f0-7f3a", "…7f3a"},
        {"abcde", "…bcde"},
        {"abcd", "(not shown)"},
        {"", "(not shown)"},
        {"node-Zürich-üöäß", "…üöäß"},  // characters, not bytes: none cut in half
    };
    // The streamed identifier names the failing case in the test output.
    for (const auto& [identifier, shown] : cases) EXPECT_EQ(masked_identifier(identifier), shown) << identifier;
}

TEST(Diagnostics, WebAddressesInTextLoseTheirSecrets) {
    const std::pair<const char*, const char*> cases[] = {
        {"Download failed: https://u:pw@files.example/a.pdf?sig=1#x (404)", "Download failed: https://files.example/a.pdf (404)"},
        {"two: http://a:b@h/x and ftp://c@d/y?z", "two: http://h/x and ftp://d/y"},
        {"\"https://h/p?token=t\"", "\"https://h/p\""},
        {"no address :// here", "no address :// here"},
        {"C:\\path\\file.pdf", "C:\\path\\file.pdf"},
        {"", ""},
    };
    for (const auto& [text, kept] : cases) EXPECT_EQ(without_address_secrets(text), kept) << text;
}

TEST(Diagnostics, PageStateIsKeptWithoutSecrets) {
    // Secrets sit in serverUrl, printerUuid and a job's error, recentJobs holds one entry that is
    // not an object, and there is an unknown top-level key.
    const auto reported = nlohmann::json::parse(R"({
        "settings": {"serverUrl": "https://n:pw@print.example/base?key=k", "printerUuid": "node-secret-7f3a",
                     "targetPrinter": "Office"},
        "recentJobs": [{"token": "T1", "error": "Download failed: https://u:pw@f.example/a.pdf?sig=s", "extra": [1, "x"]},
                       "not a job"],
        "unknown": true})");
    auto kept = page_state_for_keeping(reported);
    ASSERT_TRUE(kept) << kept.error();
    // The dump lists keys in sorted order. "unknown" and the non-object job are gone, token and
    // extra are kept as given, printerUuid is masked to "…7f3a", and both addresses lose their
    // credentials and queries.
    EXPECT_EQ(kept->dump(), R"({"recentJobs":[{"error":"Download failed: https://f.example/a.pdf","extra":[1,"x"],"token":"T1"}],)"
                            R"("settings":{"printerUuid":"…7f3a","serverUrl":"https://print.example/base","targetPrinter":"Office"}})");

    // Each refused state is paired with its exact error text. The object shape is checked first,
    // then settings, then printerUuid's type, then recentJobs, which must be a list even when
    // settings is empty.
    const std::pair<const char*, const char*> refused[] = {
        {R"([])", "the page state must be an object"},
        {R"({})", "the page state has no settings object"},
        {R"({"settings": {"printerUuid": 5}})", "the setting printerUuid must be a text"},
        {R"({"settings": {}, "recentJobs": {}})", "recentJobs must be a list"},
    };
    for (const auto& [state, error] : refused) {
        auto answer = page_state_for_keeping(nlohmann::json::parse(state));
        // ASSERT ends the test before error() could be read from an accepted answer.
        ASSERT_FALSE(answer) << state;
        EXPECT_EQ(answer.error(), error);
    }
}

// The whole bundle. The secrets come from check_bundle.py, which looks for them in every part.
TEST(Diagnostics, BundleIsWrittenForTheChecker) {
    // All three variables come from check_bundle.py; without any one of them the test is skipped,
    // not failed.
    const char* bundle = std::getenv("CORVANTA_DIAGNOSTICS_BUNDLE");
    const char* printer_id = std::getenv("CORVANTA_TEST_PRINTER_ID");
    const char* password = std::getenv("CORVANTA_TEST_PASSWORD");
    if (!bundle || !printer_id || !password) GTEST_SKIP() << "run by tests/diagnostics/check_bundle.py";
    // The same secret goes into a log line, the page state and the about lines, so the checker can
    // look for one string everywhere.
    const std::string secret = password;

    testing::TempDir temp;
    // The failure message names the file that could not be written.
    const auto put = [](const std::filesystem::path& path, const std::string& text) {
        ASSERT_TRUE(platform::write_file(path, text)) << platform::path_to_text(path);
    };
    const auto logs = temp.path() / "logs";
    std::filesystem::create_directories(logs);
    // The current log holds an address with the secret as both password and token.
    put(logs / "corvanta.log", "2026-12-16 11:40:02.123 +01:00 start: corvanta 1.0.0\n"
                                               "a line naming https://admin:" + secret + "@print.example/x?token=" + secret + "\n");
    put(logs / "corvanta.1.log", "2026-12-15 09:00:00.000 +01:00 end: exit status 0\n");
    // This file is not named like the two logs above.
    put(logs / "not-a-log.txt", "left out");
    // As a hand-edited file could hold it: the bundle must cut it again.
    const nlohmann::json state = {
        {"settings", {{"serverUrl", "https://node:" + secret + "@print.example/base?key=" + secret},
                      {"printerUuid", printer_id}, {"targetPrinter", "Office"}}},
        {"recentJobs", {{{"time", "2026-12-16T10:40:31.000Z"}, {"token", "T0001"}, {"printer", "Office"}, {"outcome", "failed"},
                         {"error", "Download failed: https://u:" + secret + "@files.example/a.pdf?sig=" + secret}}}}};
    // The state file is written as JSON at the path later given in sources.page_state_file.
    put(temp.path() / "page-state.json", state.dump());

    // Two printers are added, one of them offline, and only Office gets paper capabilities.
    auto backend = std::make_shared<testing::FakePrintBackend>();
    backend->add_valid_printer("Office");
    backend->add_valid_printer("Label Writer", PrinterStatus::Offline);
    PrinterCapabilities office;
    office.papers = {{"A4", 210, 297}};
    office.default_paper = "A4";
    backend->set_capabilities("Office", office);

    DiagnosticsSources sources;
    sources.log_folder = logs;
    // The dashboard address given to about_lines carries the secret as a token.
    sources.about = about_lines("https://store.example/default/dashboard?token=" + secret, platform::path_to_text(logs));
    sources.web_engine = shell::web_engine_description();
    sources.operating_system = platform::os_description();
    sources.print_backend = backend.get();
    sources.page_state_file = temp.path() / "page-state.json";
    // The bundle path comes from the environment variable; this test only requires that writing
    // succeeds.
    auto written = write_diagnostics(platform::path_from_text(bundle), sources);
    ASSERT_TRUE(written) << written.error();
}

}  // namespace
}  // namespace corvanta
