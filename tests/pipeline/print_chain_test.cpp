// The print chain against the fake Windows: the exact commands and lines of each route, the
// printer checks, SumatraPDF's limits in virtual time, the web view's answers, copies, and the
// staging file's lifetime.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/print_options.hpp"
#include "document_staging.hpp"
#include "fake_world.hpp"
#include "platform/filesystem.hpp"
#include "platform/temp_file.hpp"
#include "print_chain.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

const std::string kListPrinters = "Get-Printer | Select-Object Name, PrinterStatus, WorkOffline | ConvertTo-Json";
const std::string kListJobs =
    "Get-PrintJob -PrinterName 'Office' | Select-Object ID, DocumentName, JobStatus, PagesPrinted | ConvertTo-Json";

Result<std::string> print(FakeWorld& world, std::string document = "C:\\Docs\\O'Brien\\label.pdf",
                          std::string printer = "Office", std::uint32_t copies = 1) {
    return print_document({std::move(document), std::move(printer), copies}, world.environment());
}

std::size_t count_prefix(const std::vector<std::string>& entries, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
}

TEST(PrintScripts, ExactTexts) {
    EXPECT_EQ(primary_print_script("C:\\Docs\\O'Brien\\a b.pdf", "Front 'Desk'"),
              "try { $p = Start-Process -FilePath 'C:\\Docs\\O''Brien\\a b.pdf' -Verb PrintTo -ArgumentList "
              "'\"Front ''Desk''\"' -WindowStyle Hidden -PassThru -ErrorAction Stop; if ($p -ne $null) { Wait-Process "
              "-Id $p.Id -Timeout 30 -ErrorAction SilentlyContinue }; exit 0 } catch { "
              "Write-Error $_.Exception.Message; exit 2 }");
    EXPECT_EQ(download_command("https://x/a'b.pdf", "C:\\T\\sp_job_1.pdf"),
              "$ProgressPreference = 'SilentlyContinue'; [Net.ServicePointManager]::SecurityProtocol = "
              "[Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12; "
              "try { Invoke-WebRequest -Uri 'https://x/a''b.pdf' -OutFile 'C:\\T\\sp_job_1.pdf' -TimeoutSec 30 "
              "-MaximumRedirection 0 -ErrorAction Stop -UseBasicParsing } catch { $s = [int]$_.Exception.Response.StatusCode; "
              "if ($s -ge 300 -and $s -lt 400) { [Console]::Error.Write(\"the server answered with a redirect ($s), which is "
              "not followed\"); exit 1 }; throw }");
    // -silent before -print-to: no dialog may wait for a click on an unattended computer.
    EXPECT_EQ(sumatra_arguments("a.pdf", "P'1", 0), (std::vector<std::string>{"-silent", "-print-to", "P'1", "a.pdf"}));
    EXPECT_EQ(sumatra_arguments("a.pdf", "P", 1), (std::vector<std::string>{"-silent", "-print-to", "P", "a.pdf"}));
    EXPECT_EQ(sumatra_arguments("a.pdf", "P", 3),
              (std::vector<std::string>{"-silent", "-print-to", "P", "-print-settings", "3x", "a.pdf"}));
}

TEST(PrintChain, PrimaryRouteFollowedToTheEnd) {
    FakeWorld world;
    world.print_statuses = {"Spooling", "Printing"};
    EXPECT_EQ(print(world), "Successfully printed to Office");
    EXPECT_EQ(world.log, (std::vector<std::string>{
                             "ps: " + kListPrinters,
                             "ps: " + kListJobs,
                             "ps: " + primary_print_script("C:\\Docs\\O'Brien\\label.pdf", "Office"),
                             "line: Primary PrintTo succeeded.",
                             "ps: " + kListJobs,
                             "line: Detected new print job ID: 100. Monitoring status...",
                             "ps: " + kListJobs,
                             "ps: " + kListJobs,
                         }));
    EXPECT_EQ(world.clock.sleeps, std::vector<Clock::Duration>{1s});
    // Printers, snapshot, verb, detection, two status reads.
    EXPECT_EQ(world.limits, (std::vector<std::chrono::seconds>{60s, 30s, 90s, 30s, 30s, 30s}));
}

// A run that never ends is stopped at its limit and counts as failed wherever it happens.
TEST(PrintChain, RunsThatNeverEnd) {
    struct Case {
        const char* hangs;  // the command text's start
        bool verb_fails;
        std::string expected;
    };
    const Case cases[] = {
        {"Get-Printer", false, "Failed to enumerate printers: PowerShell did not finish within 60 s"},
        // The verb's failure leads on to the fallback, as any other failure of it.
        {"try { $p = Start-Process -FilePath 'C:", false, "Successfully printed to Office"},
        // No job listing answers: no new job is seen, which the monitor takes as a quick print.
        {"Get-PrintJob", false, "Successfully printed to Office"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hangs);
        FakeWorld world;
        world.hanging = {c.hangs};
        if (c.verb_fails) world.verb_exit = 2;
        const auto result = print(world, "C:\\a.pdf");
        EXPECT_EQ(result ? *result : result.error(), c.expected);
    }
}

TEST(PrintChain, APrinterNameWithADoubleQuoteSkipsTheVerb) {
    FakeWorld world;
    world.printers_json = R"({"Name":"Front \"A\"","PrinterStatus":0})";
    world.sumatra_path = "S.exe";
    EXPECT_EQ(print(world, "C:\\a.pdf", "Front \"A\""), "Successfully printed to Front \"A\"");
    EXPECT_EQ(count_prefix(world.commands, "try { $p = Start-Process"), 0u);
    EXPECT_EQ(world.lines().at(0), "Print verb skipped: the printer name contains a double quote");
    EXPECT_EQ(count_prefix(world.log, "spawn: S.exe | -silent | -print-to | Front \"A\" | C:\\a.pdf"), 1u);
}

TEST(PrintChain, PrinterChecks) {
    const std::string listed =
        R"([{"Name":"Office","PrinterStatus":0,"WorkOffline":false},{"Name":"Back","WorkOffline":true},)"
        R"({"Name":"Twin","WorkOffline":true},{"Name":"Twin","WorkOffline":false},{"Name":"Busy","PrinterStatus":11},)"
        R"({"Name":"Unplugged","PrinterStatus":13},{"Name":"Gone","PrinterStatus":"Offline"}])";
    const std::pair<std::string, std::string> cases[] = {
        {"office", "Printer 'office' not found on this system."},
        {"Office ", "Printer 'Office ' not found on this system."},
        {"Back", "Printer 'Back' is currently offline (WorkOffline)."},
        {"Twin", "Printer 'Twin' is currently offline (WorkOffline)."},  // the first of two equal names decides
        {"Unplugged", "Printer 'Unplugged' is currently offline (NotAvailable)."},
        {"Gone", "Printer 'Gone' is currently offline (Offline)."},
    };
    for (const auto& [printer, error] : cases) {
        FakeWorld world;
        world.printers_json = listed;
        EXPECT_EQ(print(world, "C:\\a.pdf", printer).error(), error);
        EXPECT_EQ(world.commands, std::vector<std::string>{kListPrinters});  // no route was tried
    }
    FakeWorld busy;
    busy.printers_json = listed;
    EXPECT_EQ(print(busy, "C:\\a.pdf", "Busy"), "Successfully printed to Busy");

    FakeWorld empty;
    empty.printers_json = "";
    EXPECT_EQ(print(empty).error(), "Printer 'Office' not found on this system.");

    FakeWorld missing;
    missing.powershell_missing = true;
    EXPECT_EQ(print(missing).error(), "Failed to enumerate printers: The system cannot find the file specified. (os error 2)");
}

TEST(PrintChain, SumatraRoute) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> exit;
        std::chrono::milliseconds runs_for;
        std::optional<std::string> spawn_error;
        std::string stderr_text;
        std::string expected;  // the success text or the error text
    };
    const Case cases[] = {
        {"exit 0", 0u, 0ms, {}, "", "Successfully printed to Office"},
        {"exit 0 after 29.9 s", 0u, 29900ms, {}, "", "Successfully printed to Office"},
        {"exit 1", 1u, 0ms, {}, "", "Sumatra exited with status: exit code: 1"},
        // Its own words on standard error, first line only, go into the text.
        {"exit 1 with a reason", 1u, 0ms, {}, "\r\nCouldn't open file 'a.pdf'\r\nmore\r\n",
         "Sumatra exited with status: exit code: 1 (Couldn't open file 'a.pdf')"},
        {"access violation", 3221225477u, 0ms, {}, "", "Sumatra exited with status: exit code: 0xc0000005"},
        {"never exits", std::nullopt, 0ms, {}, "", "Sumatra timed out after 30s"},
        {"spawn fails", 0u, 0ms, "Access is denied. (os error 5)", "", "Sumatra spawn failed: Access is denied. (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.verb_exit = 2;
        world.sumatra_path = "C:\\App\\bin\\sumatra\\SumatraPDF.exe";
        world.sumatra_exit = c.exit;
        world.sumatra_runs_for = c.runs_for;
        world.sumatra_spawn_error = c.spawn_error;
        world.sumatra_stdout = "[sumatra] log line that must not reach the agent's output\n";
        world.sumatra_stderr = c.stderr_text;
        const auto result = print(world, "C:\\O'Brien\\a.pdf", "Office");
        EXPECT_EQ(result ? *result : result.error(), c.expected);
        EXPECT_EQ(world.lines().front(), "Using Sumatra at: C:\\App\\bin\\sumatra\\SumatraPDF.exe");
        EXPECT_EQ(count_prefix(world.log, "spawn: C:\\App\\bin\\sumatra\\SumatraPDF.exe | -silent | -print-to | Office | C:\\O'Brien\\a.pdf"), 1u);
        EXPECT_EQ(world.program_limits, std::vector<std::chrono::milliseconds>{30s});
        EXPECT_EQ(count_prefix(world.log, "web view: "), 0u);  // never the web view
        EXPECT_EQ(count_prefix(world.lines(), "[sumatra]"), 0u);
        if (c.spawn_error) {
            EXPECT_EQ(world.lines().at(1), "Failed to spawn Sumatra: " + *c.spawn_error);
        }
    }
}

TEST(PrintChain, WebViewRouteWhenNoSumatra) {
    using Kind = WebViewPrintError::Kind;
    const std::string skip = "Sumatra executable not found in bundle or PATH; skipping Sumatra fallback";
    const std::string using_line = "Using web view print to: Office";
    struct Case {
        std::string name;
        bool has_web_view;
        std::optional<WebViewPrintError> error;
        std::string expected;  // the success text or the error text
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"printed", true, {}, "Successfully printed to Office",
         {skip, using_line, "Web view print succeeded.", "Detected new print job ID: 100. Monitoring status..."}},
        {"printer unavailable", true, WebViewPrintError{Kind::Failed, "the printer is not available"},
         "Web view print failed: the printer is not available", {skip, using_line}},
        {"other error", true, WebViewPrintError{Kind::Failed, "the web view could not print the document"},
         "Web view print failed: the web view could not print the document", {skip, using_line}},
        {"failing HRESULT", true, WebViewPrintError{Kind::Failed, "Unspecified error (HRESULT 0x80004005)"},
         "Web view print failed: Unspecified error (HRESULT 0x80004005)", {skip, using_line}},
        {"old runtime", true, WebViewPrintError{Kind::NotAvailable, "this WebView2 runtime cannot print silently"},
         "Web view print is not available: this WebView2 runtime cannot print silently", {skip, using_line}},
        {"no web view", false, {}, "Web view print is not available: this program has no web view", {skip}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.verb_exit = std::nullopt;  // PowerShell could not even start the verb script
        world.has_web_view = c.has_web_view;
        world.web_view_error = c.error;
        const auto result = print(world);
        EXPECT_EQ(result ? *result : result.error(), c.expected);
        EXPECT_EQ(world.lines(), c.lines);
        EXPECT_EQ(count_prefix(world.log, "web view: C:\\Docs\\O'Brien\\label.pdf | Office | 1"), c.has_web_view ? 1u : 0u);
        // Only a print is followed in the queue: the snapshot, the new job's detection, the read
        // that finds it gone.
        EXPECT_EQ(count_prefix(world.commands, kListJobs), result ? 3u : 1u);
    }
}

TEST(PrintChain, WebViewGetsNamesAsTheyAre) {
    // No command line or script stands between the chain and the web view: nothing to quote.
    FakeWorld world;
    world.verb_exit = 2;
    world.printers_json = R"({"Name":"Front \"Desk\" 'B\u00fcro'","PrinterStatus":0})";
    EXPECT_EQ(print(world, "C:\\O'Brien\\a b.pdf", "Front \"Desk\" 'B\u00fcro'"), "Successfully printed to Front \"Desk\" 'B\u00fcro'");
    EXPECT_EQ(count_prefix(world.log, "web view: C:\\O'Brien\\a b.pdf | Front \"Desk\" 'B\u00fcro' | 1"), 1u);
}

TEST(PrintChain, CopyCounts) {
    struct Case {
        std::uint32_t copies;
        int verb_successes;  // -1: the verb always works
        bool sumatra;
        std::size_t verb_runs;
        std::string web_view;  // the web view's copy count, empty when it is not used
        std::size_t listings;
        std::vector<std::string> spawn;  // SumatraPDF's arguments, empty when not started
    };
    const Case cases[] = {
        {0, -1, false, 1, "", 3, {}},
        {1, -1, false, 1, "", 3, {}},
        {3, -1, false, 3, "", 9, {}},   // a snapshot, a detection and a status read for each copy
        {3, 0, true, 1, "", 3, {"-silent", "-print-to", "Office", "-print-settings", "3x", "C:\\a.pdf"}},
        {3, 1, true, 2, "", 6, {"-silent", "-print-to", "Office", "-print-settings", "2x", "C:\\a.pdf"}},
        {4, 3, true, 4, "", 12, {"-silent", "-print-to", "Office", "C:\\a.pdf"}},  // the last copy by SumatraPDF
        {2, 0, false, 1, "2", 3, {}},   // the web view prints both copies in one job, followed once
        {5, 2, false, 3, "3", 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copies);
        FakeWorld world;
        world.verb_successes_left = c.verb_successes;
        if (c.sumatra) world.sumatra_path = "S.exe";
        EXPECT_EQ(print(world, "C:\\a.pdf", "Office", c.copies), "Successfully printed to Office");
        EXPECT_EQ(count_prefix(world.commands, "try { $p = Start-Process -FilePath 'C:"), c.verb_runs);
        EXPECT_EQ(count_prefix(world.log, "web view: "), c.web_view.empty() ? 0u : 1u);
        if (!c.web_view.empty()) {
            EXPECT_EQ(count_prefix(world.log, "web view: C:\\a.pdf | Office | " + c.web_view), 1u);
        }
        EXPECT_EQ(count_prefix(world.commands, kListJobs), c.listings);
        std::string spawn = c.spawn.empty() ? "" : "spawn: S.exe";
        for (const auto& arg : c.spawn) spawn += " | " + arg;
        EXPECT_EQ(count_prefix(world.log, "spawn: "), c.spawn.empty() ? 0u : 1u);
        if (!c.spawn.empty()) {
            EXPECT_EQ(count_prefix(world.log, spawn), 1u);
        }
        // The success text only once, after the last copy has left the queue.
        EXPECT_TRUE(world.queue.empty());
    }
}

TEST(PrintChain, CopyCountAboveTheLimitIsRefusedBeforeAnything) {
    for (std::uint32_t copies : {1000u, 4294967295u}) {
        FakeWorld world;
        EXPECT_EQ(print(world, "https://shop/a.pdf", "Office", copies).error(),
                  "Copy count " + std::to_string(copies) + " is above the limit of 999");
        EXPECT_TRUE(world.log.empty());
    }
}

TEST(PrintChain, AFailingJobEndsTheChainAfterTheFirstCopy) {
    FakeWorld world;
    world.print_statuses = {"Spooling", "Error, Printing"};
    EXPECT_EQ(print(world, "C:\\a.pdf", "Office", 3).error(), "Print job failed with status: Error, Printing");
    EXPECT_EQ(count_prefix(world.commands, "try { $p = Start-Process"), 1u);
}

// Options as a caller writes them, parsed by the command table's own parser.
PrintOptions options_from(std::string_view json) {
    const auto value = nlohmann::json::parse(json);
    auto parsed = parse_print_options(&value);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : PrintOptions{};
}

PrintOptions named_paper(std::string name, double width_mm, double height_mm, std::uint16_t driver_number = 0) {
    PrintOptions options;
    options.paper = Paper{std::move(name), width_mm, height_mm, driver_number};
    return options;
}

// SumatraPDF's settings word for word, and what it cannot be told.
TEST(SumatraSettings, EachOptionAndTogether) {
    struct Case {
        std::string name;
        PrintOptions options;
        std::uint32_t copies;
        std::string settings;             // "" : no -print-settings at all
        std::vector<std::string> cannot;  // what it cannot apply
        bool pages_counted = true;        // the ranges were held to the document's pages
    };
    const Case cases[] = {
        {"no options, one copy", {}, 1, "", {}},
        {"no options, copies", {}, 2, "2x", {}},
        // A paper goes by the size the printer gives its name; without one, by the name.
        {"A4 by its size", named_paper("A4", 210, 297), 1, "paper=A4", {}},
        {"a driver's long name for A4", named_paper("A4 210 x 297 mm", 209.9, 297.1), 1, "paper=A4", {}},
        {"Letter by its size", named_paper("Letter", 215.9, 279.4), 1, "paper=letter", {}},
        {"a name without a size", named_paper("Legal", 0, 0), 1, "paper=legal", {}},
        {"A4 fed the long way is another paper", named_paper("A4 Rotated", 297, 210), 1, "", {"paper"}},
        {"a name that is A4 but a size that is not", named_paper("A4", 101.6, 152.4), 1, "", {"paper"}},
        // A paper it has no word for goes by the driver's number for it; a size alone has none.
        {"a label paper by the driver's number", named_paper("4x6in", 101.6, 152.4, 256), 1, "paperkind=256", {}},
        {"A4 by its word, not its number", named_paper("A4", 210, 297, 9), 1, "paper=A4", {}},
        {"a label paper without a number", named_paper("4x6in", 101.6, 152.4), 1, "", {"paper"}},
        {"a custom size", options_from(R"({"paper":{"widthMm":210,"heightMm":297}})"), 1, "", {"paper"}},
        {"portrait", options_from(R"({"orientation":"portrait"})"), 1, "portrait", {}},
        // It hands the driver a portrait sheet and turns each page onto it.
        {"landscape", options_from(R"({"orientation":"landscape"})"), 1, "", {"orientation"}},
        {"fit", options_from(R"({"fit":"fit"})"), 1, "fit", {}},
        {"shrink", options_from(R"({"fit":"shrink"})"), 1, "shrink", {}},
        {"actual size", options_from(R"({"fit":"actual"})"), 1, "noscale", {}},
        {"one-sided", options_from(R"({"duplex":"one-sided"})"), 1, "simplex", {}},
        {"long edge", options_from(R"({"duplex":"long-edge"})"), 1, "duplexlong", {}},
        {"short edge", options_from(R"({"duplex":"short-edge"})"), 1, "duplexshort", {}},
        {"pages", options_from(R"({"pages":"1-3, 5,7-7"})"), 1, "1-3,5,7", {}},
        // Written as they are, but the chain does not start it for pages it was not told are counted.
        {"pages not counted", options_from(R"({"pages":"1-3"})"), 1, "1-3", {"pages"}, false},
        {"pages to the end", options_from(R"({"pages":"1-3,8-"})"), 1, "", {"pages"}},
        {"color", options_from(R"({"color":"color"})"), 1, "color", {}},
        {"monochrome", options_from(R"({"color":"monochrome"})"), 1, "monochrome", {}},
        {"tray", options_from(R"({"tray":"Tray 2"})"), 1, "bin=Tray 2", {}},
        // A comma would split the setting; digits alone are matched by name first.
        {"tray with a comma", options_from(R"({"tray":"Upper, rear"})"), 1, "", {"tray"}},
        {"tray named by digits", options_from(R"({"tray":"2"})"), 1, "bin=2", {}},
        {"everything with copies",
         [] {
             auto options = options_from(
                 R"({"orientation":"portrait","fit":"actual","duplex":"long-edge","pages":"1-3,5","color":"monochrome",)"
                 R"("tray":"Tray 2"})");
             options.paper = Paper{"A4", 210, 297};
             return options;
         }(),
         3, "3x,paper=A4,portrait,noscale,duplexlong,1-3,5,monochrome,bin=Tray 2", {}},
        {"all it cannot, in option order",
         [] {
             auto options = options_from(R"({"tray":"1,2","pages":"4-","fit":"shrink","orientation":"landscape"})");
             options.paper = Paper{"", 101.6, 152.4};
             return options;
         }(),
         1, "shrink", {"paper", "orientation", "pages", "tray"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sumatra_unsupported_options(c.options, c.pages_counted), c.cannot);
        std::vector<std::string> expected{"-silent", "-print-to", "Office"};
        if (!c.settings.empty()) {
            expected.emplace_back("-print-settings");
            expected.push_back(c.settings);
        }
        expected.emplace_back("C:\\a.pdf");
        EXPECT_EQ(sumatra_arguments("C:\\a.pdf", "Office", c.copies, c.options), expected);
    }
}

// Pages the print system counted are held to the document already, so SumatraPDF, which prints
// its last page for a range past the end, is given them; uncounted pages it is not given.
TEST(PrintChain, SumatraPrintsCountedPagesOnly) {
    const PrintOptions options = options_from(R"({"pages":"2,5-6"})");
    const StagedDocument staged{"C:\\a.pdf", false};
    const std::string printer = "Office";
    for (const std::optional<std::uint32_t> page_count : {std::optional<std::uint32_t>(6), std::optional<std::uint32_t>()}) {
        SCOPED_TRACE(page_count ? "counted" : "not counted");
        FakeWorld world;
        world.sumatra_path = "S.exe";
        world.has_web_view = false;
        const auto submitted =
            submit_document({Submission::Kind::Document, staged, printer, 1, options, {}, page_count}, world.environment());
        if (page_count) {
            EXPECT_TRUE(submitted) << submitted.error();
            EXPECT_EQ(count_prefix(world.log, "spawn: S.exe | -silent | -print-to | Office | -print-settings | 2,5-6 | C:\\a.pdf"), 1u);
        } else {
            ASSERT_FALSE(submitted);
            EXPECT_EQ(submitted.error(), "No print route can apply these options: pages");
            EXPECT_EQ(count_prefix(world.log, "spawn: "), 0u);
        }
    }
}

// Each route applies the options or steps aside; the chain fails when none is left to apply them.
TEST(PrintChain, OptionsPerRoute) {
    enum class Sumatra { Absent, Prints, Fails };  // found at "S.exe" unless absent
    enum class WebView { Prints, Absent, NotAvailable, Fails, RefusesPages };
    struct Case {
        std::string name;
        std::string options;  // as the caller writes them
        std::uint32_t copies;
        Sumatra sumatra;
        WebView web_view;
        std::string expected;  // the success text or the error text
        std::vector<std::string> lines;
        std::string route;  // SumatraPDF's start or the web view's call, as logged; "" for none
    };
    const std::string verb_skipped = "Print verb skipped: it cannot apply print options";
    const std::string no_sumatra = "Sumatra executable not found in bundle or PATH; skipping Sumatra fallback";
    const std::string using_sumatra = "Using Sumatra at: S.exe";
    const std::string using_web_view = "Using web view print to: Office";
    const std::string web_view_done = "Web view print succeeded.";
    const std::string detected = "Detected new print job ID: 100. Monitoring status...";
    const std::string printed = "Successfully printed to Office";
    const std::string spawn = "spawn: S.exe | -silent | -print-to | Office | ";
    const std::string web_view = "web view: C:\\a.pdf | Office | ";
    const Case cases[] = {
        // Without options the verb prints, as it always did; "{}" is no options.
        {"no options", "{}", 1, Sumatra::Prints, WebView::Prints, printed, {"Primary PrintTo succeeded.", detected}, ""},
        {"SumatraPDF applies them", R"({"fit":"actual","duplex":"short-edge"})", 1, Sumatra::Prints, WebView::Prints, printed,
         {verb_skipped, using_sumatra, detected}, spawn + "-print-settings | noscale,duplexshort | C:\\a.pdf"},
        // A paper named by the printer reaches SumatraPDF by the size the printer gives it.
        {"SumatraPDF with the printer's paper and copies", R"({"paper":"US Letter","tray":"Tray 2"})", 2, Sumatra::Prints,
         WebView::Prints, printed, {verb_skipped, using_sumatra, detected},
         spawn + "-print-settings | 2x,paper=letter,bin=Tray 2 | C:\\a.pdf"},
        // Once SumatraPDF ran, its failure is the chain's: the web view is not tried.
        {"SumatraPDF fails", R"({"fit":"fit"})", 1, Sumatra::Fails, WebView::Prints, "Sumatra exited with status: exit code: 1",
         {verb_skipped, using_sumatra}, spawn + "-print-settings | fit | C:\\a.pdf"},
        {"no SumatraPDF: the web view gets them", R"({"orientation":"landscape","pages":"2-"})", 2, Sumatra::Absent,
         WebView::Prints, printed, {verb_skipped, no_sumatra, using_web_view, web_view_done, detected},
         web_view + "2 | landscape, pages 2-"},
        {"SumatraPDF cannot end a range", R"({"pages":"1,3-"})", 1, Sumatra::Prints, WebView::Prints, printed,
         {verb_skipped, "Sumatra skipped: it cannot apply these options: pages", using_web_view, web_view_done, detected},
         web_view + "1 | pages 1,3-"},
        {"SumatraPDF has no custom size", R"({"paper":{"widthMm":100,"heightMm":150},"color":"monochrome"})", 1, Sumatra::Prints,
         WebView::Prints, printed,
         {verb_skipped, "Sumatra skipped: it cannot apply these options: paper", using_web_view, web_view_done, detected},
         web_view + "1 | paper 100x150mm, monochrome"},
        {"SumatraPDF takes a label paper by the driver's number", R"({"paper":"4x6in"})", 1, Sumatra::Prints,
         WebView::Prints, printed, {verb_skipped, using_sumatra, detected},
         spawn + "-print-settings | paperkind=256 | C:\\a.pdf"},
        // SumatraPDF would print landscape pages turned onto a portrait sheet.
        {"landscape goes to the web view", R"({"orientation":"landscape","duplex":"long-edge"})", 1, Sumatra::Prints,
         WebView::Prints, printed,
         {verb_skipped, "Sumatra skipped: it cannot apply these options: orientation", using_web_view, web_view_done,
          detected},
         web_view + "1 | landscape, duplex long-edge"},
        // Uncounted pages go to the web view, which counts them: a range past the end prints the
        // pages that exist, one that selects none is refused as on every print system.
        {"pages go to the web view", R"({"pages":"2,7-9"})", 1, Sumatra::Prints, WebView::Prints, printed,
         {verb_skipped, "Sumatra skipped: it cannot apply these options: pages", using_web_view, web_view_done, detected},
         web_view + "1 | pages 2,7-9"},
        {"a range that selects none", R"({"pages":"7-9"})", 1, Sumatra::Prints, WebView::RefusesPages,
         "Invalid print option pages: the document has 6 pages; 7-9 selects none",
         {verb_skipped, "Sumatra skipped: it cannot apply these options: pages", using_web_view}, web_view + "1 | pages 7-9"},
        // The web view cannot choose a tray.
        {"a tray and no SumatraPDF", R"({"tray":"Tray 2","fit":"actual"})", 1, Sumatra::Absent, WebView::Prints,
         "No print route can apply these options: tray",
         {verb_skipped, no_sumatra, "Web view print skipped: it cannot apply these options: tray"}, ""},
        {"a tray SumatraPDF cannot name", R"({"tray":"Upper, rear"})", 1, Sumatra::Prints, WebView::Prints,
         "No print route can apply these options: tray",
         {verb_skipped, "Sumatra skipped: it cannot apply these options: tray",
          "Web view print skipped: it cannot apply these options: tray"},
         ""},
        {"each route lacks another", R"({"tray":"Tray 2","pages":"3-","orientation":"portrait"})", 1, Sumatra::Prints,
         WebView::Prints, "No print route can apply these options: pages, tray",
         {verb_skipped, "Sumatra skipped: it cannot apply these options: pages",
          "Web view print skipped: it cannot apply these options: tray"},
         ""},
        // A web view that is not there, or cannot print silently, applies nothing either.
        {"SumatraPDF stepped aside, no web view", R"({"pages":"3-"})", 1, Sumatra::Prints, WebView::Absent,
         "No print route can apply these options: pages",
         {verb_skipped, "Sumatra skipped: it cannot apply these options: pages"}, ""},
        {"SumatraPDF stepped aside, an old runtime", R"({"pages":"3-"})", 1, Sumatra::Prints, WebView::NotAvailable,
         "No print route can apply these options: pages",
         {verb_skipped, "Sumatra skipped: it cannot apply these options: pages", using_web_view}, web_view + "1 | pages 3-"},
        // The verb names no option: where nothing else stepped aside, the last route's own text stands.
        {"no SumatraPDF, no web view", R"({"fit":"shrink"})", 1, Sumatra::Absent, WebView::Absent,
         "Web view print is not available: this program has no web view", {verb_skipped, no_sumatra}, ""},
        {"no SumatraPDF, a tray, no web view", R"({"tray":"Tray 2"})", 1, Sumatra::Absent, WebView::Absent,
         "Web view print is not available: this program has no web view", {verb_skipped, no_sumatra}, ""},
        {"the web view tried and failed", R"({"color":"color"})", 1, Sumatra::Absent, WebView::Fails,
         "Web view print failed: the printer is not available", {verb_skipped, no_sumatra, using_web_view},
         web_view + "1 | color"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.capabilities.emplace();
        world.capabilities->papers = {{"A4", 210, 297, 9}, {"US Letter", 215.9, 279.4, 1}, {"4x6in", 101.6, 152.4, 256}};
        world.capabilities->duplex = world.capabilities->color = true;
        world.capabilities->trays = {"Tray 1", "Tray 2", "Upper, rear"};
        if (c.sumatra != Sumatra::Absent) world.sumatra_path = "S.exe";
        if (c.sumatra == Sumatra::Fails) world.sumatra_exit = 1;
        world.has_web_view = c.web_view != WebView::Absent;
        if (c.web_view == WebView::NotAvailable) {
            world.web_view_error = WebViewPrintError{WebViewPrintError::Kind::NotAvailable, "too old"};
        } else if (c.web_view == WebView::Fails) {
            world.web_view_error = WebViewPrintError{WebViewPrintError::Kind::Failed, "the printer is not available"};
        } else if (c.web_view == WebView::RefusesPages) {
            world.web_view_error = WebViewPrintError{WebViewPrintError::Kind::NoPagesSelected,
                                                     "Invalid print option pages: the document has 6 pages; 7-9 selects none"};
        }
        const auto result = print_document({"C:\\a.pdf", "Office", c.copies, options_from(c.options)}, world.environment());
        EXPECT_EQ(result ? *result : result.error(), c.expected);
        EXPECT_EQ(world.lines(), c.lines);
        std::vector<std::string> routes;
        for (const auto& entry : world.log) {
            if (entry.starts_with("spawn: ") || entry.starts_with("web view: ")) routes.push_back(entry);
        }
        EXPECT_EQ(routes, c.route.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.route});
        // The verb never runs with options; the snapshot is taken before any route, as without them.
        EXPECT_EQ(count_prefix(world.commands, "try { $p = Start-Process"), c.options == "{}" ? 1u : 0u);
        EXPECT_EQ(world.commands.at(1), kListJobs);
    }
}

class Downloads : public ::testing::Test {
protected:
    testing::TempDir temp;
    FakeWorld world;
    std::filesystem::path staged = temp.path() / "sp_job_00000000-0000-4000-8000-000000000001.pdf";
    void SetUp() override {
        world.temp_directory = temp.path().string();
        temp.write(staged.filename().string(), "%PDF");  // what Invoke-WebRequest would have written
    }
};

TEST_F(Downloads, DeletedAfterSuccess) {
    EXPECT_EQ(print(world, "https://shop/label.pdf"), "Successfully printed to Office");
    EXPECT_EQ(world.commands.front(), download_command("https://shop/label.pdf", platform::path_to_text(staged)));
    EXPECT_EQ(count_prefix(world.commands, primary_print_script(platform::path_to_text(staged), "Office")), 1u);
    EXPECT_FALSE(std::filesystem::exists(staged));
}

// A customer's document leaves the temporary folder with its print, however the print ends.
TEST_F(Downloads, DeletedWhateverTheOutcome) {
    struct Case {
        const char* name;
        std::function<void(FakeWorld&)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"offline printer", [](FakeWorld& w) { w.printers_json = R"({"Name":"Office","WorkOffline":true})"; },
         "Printer 'Office' is currently offline (WorkOffline)."},
        {"unknown printer", [](FakeWorld& w) { w.printers_json = ""; }, "Printer 'Office' not found on this system."},
        {"failing job", [](FakeWorld& w) { w.print_statuses = {"Spooling", "Error"}; }, "Print job failed with status: Error"},
        {"job that never starts", [](FakeWorld& w) { w.print_statuses = std::vector<std::string>(100, "PaperOut"); },
         "Print job 100 did not start within 60 s and was removed from the queue: PaperOut"},
        {"SumatraPDF fails",
         [](FakeWorld& w) {
             w.verb_exit = 2;
             w.sumatra_path = "S.exe";
             w.sumatra_exit = 1;
         },
         "Sumatra exited with status: exit code: 1"},
        {"web view fails",
         [](FakeWorld& w) {
             w.verb_exit = 2;
             w.web_view_error = WebViewPrintError{WebViewPrintError::Kind::Failed, "the printer is not available"};
         },
         "Web view print failed: the printer is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp.write(staged.filename().string(), "%PDF");
        FakeWorld fresh;
        fresh.temp_directory = temp.path().string();
        c.arrange(fresh);
        EXPECT_EQ(print(fresh, "http://shop/label.pdf").error(), c.error);
        EXPECT_FALSE(std::filesystem::exists(staged));
    }
}

// A login or error page answered with "200 OK" is not printed.
TEST_F(Downloads, AWebPageIsRefusedBeforeAnyRoute) {
    struct Case {
        std::string content_type, content, expected;
    };
    const std::string refused = "Download failed: the server sent a web page, not a document (";
    const Case cases[] = {
        // The PowerShell download cannot read the declared type without holding the whole
        // response in memory: the content decides.
        {"application/pdf", "\xEF\xBB\xBF \r\n\t<!DOCTYPE html><p>Please log in</p>", refused + "its content begins with markup)"},
        {"", "<html>", refused + "its content begins with markup)"},
        {"application/octet-stream", std::string("\xFF\xFE<\0h\0", 6), refused + "its content begins with markup)"},
        {"application/pdf", "%PDF-1.7 <html>", "Successfully printed to Office"},
        {"text/html", "%PDF-1.7", "Successfully printed to Office"},
        {"application/pdf", "", "Download failed: the server sent an empty document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type + " " + c.content);
        temp.write(staged.filename().string(), c.content);
        FakeWorld fresh;
        fresh.temp_directory = temp.path().string();
        fresh.download_content_type = c.content_type;
        const auto result = print(fresh, "https://shop/label.pdf");
        EXPECT_EQ(result ? *result : result.error(), c.expected);
        EXPECT_FALSE(std::filesystem::exists(staged));
        if (!result) {
            EXPECT_EQ(fresh.commands.size(), 1u);  // the download alone: no printer check, no route
            EXPECT_EQ(fresh.lines(), std::vector<std::string>{c.expected});
        }
    }
}

TEST_F(Downloads, FailedDownload) {
    world.download_exit = 1;
    EXPECT_EQ(print(world, "https://shop/missing.pdf").error(),
              "Download failed: Response status code does not indicate success: 404 (Not Found).");
    EXPECT_EQ(world.lines(), std::vector<std::string>{"Download failed: Response status code does not indicate success: 404 (Not Found)."});
    EXPECT_EQ(world.commands.size(), 1u);

    EXPECT_FALSE(std::filesystem::exists(staged));  // a failed download leaves no file

    world.download_exit = std::nullopt;
    EXPECT_EQ(print(world, "https://shop/missing.pdf").error(),
              "Download execution failed: The system cannot find the file specified. (os error 2)");

    // A run that ends well without writing the file downloaded nothing.
    world.download_exit = 0;
    EXPECT_EQ(print(world, "https://shop/missing.pdf").error(), "Download failed: the download left no file");
}

// The agent watches the staging file while PowerShell writes it; the first limit reached ends the
// download, and no part of the file is left behind.
TEST_F(Downloads, BoundedInTimeAndSize) {
    struct Case {
        const char* name;
        std::uint64_t size, chunk;
        std::optional<std::uint32_t> exit;
        std::string expected;
    };
    const Case cases[] = {
        {"a trickle", 1'000'000'000, 1, 0u, "Download failed: the transfer did not finish within 120 s"},
        {"an endless body", UINT64_MAX, 1 << 20, 0u, "Download failed: the document is larger than 4 MiB"},
        {"exactly the limit", 4 << 20, 1 << 20, 0u, "Successfully printed to Office"},
        {"an error after a part", 1000, 100, 1u,
         "Download failed: Response status code does not indicate success: 404 (Not Found)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(staged);
        FakeWorld fresh;
        fresh.temp_directory = temp.path().string();
        fresh.download_size = c.size;
        fresh.download_chunk = c.chunk;
        fresh.download_exit = c.exit;
        auto environment = fresh.environment();
        environment.download_limits.max_bytes = 4u << 20;
        const auto result = print_document({"https://shop/label.pdf", "Office", 1}, environment);
        EXPECT_EQ(result ? *result : result.error(), c.expected);
        EXPECT_FALSE(std::filesystem::exists(staged));
        EXPECT_EQ(fresh.limits.front(), 150s);  // PowerShell's own limit stands behind the watch
        if (!result) {
            EXPECT_EQ(fresh.commands.size(), 1u);
            EXPECT_EQ(fresh.lines(), std::vector<std::string>{c.expected});
        }
    }
}

TEST_F(Downloads, OnlyLowerCaseHttpIsAWebAddress) {
    EXPECT_EQ(print(world, "HTTPS://shop/label.pdf"), "Successfully printed to Office");
    EXPECT_EQ(world.commands.front(), kListPrinters);
    world.commands.clear();
    world.download_exit = 1;
    EXPECT_TRUE(print(world, "httpdocs\\label.pdf").error().starts_with("Download failed: "));
}

// What a crash left behind goes at the next start; files of prints still running are younger.
TEST(Staging, OldStagingFilesAreRemovedAtStart) {
    testing::TempDir temp;
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(25);
    struct Entry {
        std::string name;
        bool old, removed;
    };
    const Entry entries[] = {
        {"sp_job_a.pdf", true, true},   {"sp_nup_b.pdf", true, true},   {"sp_job_c.pdf", false, false},
        {"sp_nup_d.pdf", false, false}, {"report.pdf", true, false},    {"SP_JOB_e.pdf", true, false},
        {"sp_raw_f.bin", true, true},   {"sp_raw_g.bin", false, false},
    };
    for (const auto& e : entries) {
        const auto file = temp.write(e.name, "%PDF");
        if (e.old) std::filesystem::last_write_time(file, old_time);
    }
    std::filesystem::create_directory(temp.path() / "sp_job_folder");
    // Wine refuses to set a folder's time; the folder must stay either way.
    std::error_code no_folder_time;
    std::filesystem::last_write_time(temp.path() / "sp_job_folder", old_time, no_folder_time);
    EXPECT_EQ(platform::remove_stale_staging_files(temp.path()), 3u);
    for (const auto& e : entries) EXPECT_EQ(std::filesystem::exists(temp.path() / e.name), !e.removed) << e.name;
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "sp_job_folder"));
    EXPECT_EQ(platform::remove_stale_staging_files(temp.path() / "missing"), 0u);
}

TEST(Staging, LocalPathIsNeverTouched) {
    testing::TempDir temp;
    const auto file = temp.write("local.pdf", "%PDF");
    FakeWorld world;
    EXPECT_EQ(print(world, platform::path_to_text(file)), "Successfully printed to Office");
    EXPECT_TRUE(std::filesystem::exists(file));
    platform::discard_staged_document(StagedDocument{platform::path_to_text(file), false});
    EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace corvanta
