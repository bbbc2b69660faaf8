// The agent's command texts run by a real PowerShell 7 with our stand-in print cmdlets
// (tests/powershell), so parsing, quoting and ConvertTo-Json's shapes are PowerShell's own.
#include <gtest/gtest.h>

#include "platform/filesystem.hpp"
#include "powershell_runner.hpp"
#include "printer_enumeration.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

// Runs command texts through an installed PowerShell 7 and skips every test when none answers.
class RealPowerShell : public ::testing::Test {
protected:
    void SetUp() override {
        // The static is set once per test program, so the probe runs only for the first test; the
        // 120 s limit leaves room for a slow first start.
        static const bool available = [] {
            auto probe = run_powershell("exit 0", {std::chrono::seconds(120)});
            return probe && probe->exit_code == 0;
        }();
        if (!available) GTEST_SKIP() << "PowerShell 7 (pwsh) is not installed; see the README";
    }
    void use_fixture(const std::string& json) {
        fixture_.reset();  // restore before setting again, so the old value is not restored last
        fixture_ = std::make_unique<testing::ScopedEnv>("CORVANTA_PRINT_FIXTURE",
                                                        platform::path_to_text(dir.write("fixture.json", json)));
    }

    testing::TempDir dir;
    // Declared after dir, so it is destroyed first and CORVANTA_PRINT_FIXTURE is restored while
    // the file still exists.
    std::unique_ptr<testing::ScopedEnv> fixture_;
};

// Builds an expected entry that is never the default printer.
PrinterInfo p(const char* name, const char* status) { return {name, status, false}; }

TEST_F(RealPowerShell, PrinterListingsThroughGetPrinter) {
    // Results keep fixture order and duplicate names; entries without a text Name are dropped;
    // WorkOffline true or status 8 gives Offline, but 8.0 beside WorkOffline "yes" gives Ready;
    // text "Offline" is kept; -1 gives Ready; non-ASCII names come back as UTF-8.
    const std::pair<std::string, std::vector<PrinterInfo>> cases[] = {
        {R"({"printers":[]})", {}},
        {R"({"printers":[{"Name":"Office","PrinterStatus":0,"WorkOffline":false}]})", {p("Office", "Ready")}},
        {R"({"printers":[{"Name":"Twin","PrinterStatus":5,"WorkOffline":false},
                         {"Name":"Twin","PrinterStatus":11,"WorkOffline":false},
                         {"Name":"Warm","PrinterStatus":17,"WorkOffline":false},
                         {"Name":"Down","PrinterStatus":11,"WorkOffline":true},
                         {"Name":"Unplugged","PrinterStatus":8,"WorkOffline":false},
                         {"PrinterStatus":4,"WorkOffline":false},
                         {"Name":17,"PrinterStatus":0,"WorkOffline":false},
                         {"Name":"Odd","PrinterStatus":8.0,"WorkOffline":"yes"},
                         {"Name":"Text status","PrinterStatus":"Offline","WorkOffline":false},
                         {"Name":"B\u00fcro \u2019x\u2019 <HP>","PrinterStatus":-1,"WorkOffline":false}]})",
         {p("Twin", "Ready"), p("Twin", "Printing"), p("Warm", "Warming Up"), p("Down", "Offline"), p("Unplugged", "Offline"),
          p("Odd", "Ready"), p("Text status", "Offline"), p("B\xC3\xBCro \xE2\x80\x99x\xE2\x80\x99 <HP>", "Ready")}},
        // A warning printed before the JSON makes the whole output unreadable: no printers.
        {R"({"preamble":"WARNING: the spooler is slow","printers":[{"Name":"A","PrinterStatus":0,"WorkOffline":false}]})",
         {}},
    };
    // Each row replaces the fixture file before enumerating, and enumeration must succeed even
    // when it finds nothing.
    for (const auto& [fixture, expected] : cases) {
        use_fixture(fixture);
        auto printers = enumerate_printers();
        ASSERT_TRUE(printers.has_value()) << printers.error();
        EXPECT_EQ(*printers, expected) << fixture;
    }
}

TEST_F(RealPowerShell, HostileValuesComeBackUnchangedAndNothingInThemRuns) {
    const auto marker = dir.path() / "ran";
    const std::string marker_text = platform::path_to_text(marker);
    // Values cover plain and typographic single quotes, statement breaks, subexpressions,
    // backticks, variables, line breaks and characters beyond the BMP.
    const std::string values[] = {
        "",
        "it's",
        "\xE2\x80\x98" "left" "\xE2\x80\x99" "right" "\xE2\x80\x9A" "low" "\xE2\x80\x9B" "rev",
        "'; New-Item -ItemType File '" + marker_text + "'; '",
        "\xE2\x80\x99; New-Item -ItemType File '" + marker_text + "'; \xE2\x80\x99",
        "\"double\" \"\" \\\"",
        "C:\\Program Files\\trailing\\",
        "$(New-Item -ItemType File '" + marker_text + "')",
        "a; b; `c` $env:PATH @(1) & | > <",
        "line one\nline two\r\nline three",
        "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8 \xE4\xB8\xAD",
    };
    // One PowerShell run writes every literal back, each followed by a NUL character.
    std::string command, expected;
    for (const auto& value : values) {
        // Each value is placed only through single_quoted, then a NUL separator so empty and
        // multi-line values stay distinguishable in the output.
        command += "[Console]::Out.Write(" + single_quoted(value) + "); [Console]::Out.Write([char]0); ";
        expected += value + std::string(1, '\0');
    }
    auto run = run_powershell(command, {std::chrono::seconds(120)});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 0u) << run->stderr_bytes;
    EXPECT_EQ(run->stdout_bytes, expected);
    // The marker file exists only if a New-Item hidden in a value was run.
    EXPECT_FALSE(platform::path_exists(marker)) << "a value ran as code";
}

TEST_F(RealPowerShell, ExitCodeAndStandardErrorOfAFailingCommand) {
    // Write-Error text must reach standard error and exit 2 must become the process's exit code.
    auto run = run_powershell("Write-Error 'Start-Process returned null'; exit 2", {std::chrono::seconds(120)});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 2u);
    EXPECT_NE(run->stderr_bytes.find("Start-Process returned null"), std::string::npos) << run->stderr_bytes;
}

TEST(MissingPowerShell, EveryRunIsALaunchFailure) {
    testing::TempDir empty;
    testing::ScopedEnv path("PATH", platform::path_to_text(empty.path()));
    auto run = run_powershell("Get-Printer", {std::chrono::seconds(120)});
    ASSERT_FALSE(run.has_value());
    EXPECT_TRUE(run.error().ends_with(" (os error 2)")) << run.error();
    auto printers = enumerate_printers();
    ASSERT_FALSE(printers.has_value());
    // enumerate_printers reports the launch failure with its own prefix and the launch error
    // unchanged.
    EXPECT_EQ(printers.error(), "Failed to enumerate printers: " + run.error());
}

}  // namespace
}  // namespace corvanta
