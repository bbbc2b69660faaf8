// Reading Get-Printer's JSON into printers and status words.
#include <gtest/gtest.h>

#include "printer_enumeration.hpp"
#include "print_requests.hpp"

namespace corvanta {
namespace {

// `name` becomes the suffix of the generated test name through the lambda at the end of the
// instantiation.
struct ListCase {
    const char* name;
    std::string output;
    std::vector<PrinterInfo> expected;
};

class PrinterListParsing : public ::testing::TestWithParam<ListCase> {};

TEST_P(PrinterListParsing, Reads) { EXPECT_EQ(parse_printer_list(GetParam().output), GetParam().expected); }

// The third member is `is_default`, which `printers_to_json` writes as false for every printer
// built here.
PrinterInfo p(const char* name, const char* status) { return {name, status, false}; }

// In these cases, entries keep their order and duplicates are kept, and a true `WorkOffline`
// overrides any status. A status that is not an in-range whole number or an exact enum name reads
// as Ready. That covers -1, 8.0, "8", null, 26, a value too large for a signed integer, and
// lower-case "offline"; note that 8.0 is Ready even though 8 is Offline. Entries without a text
// "Name" are skipped, while an empty name is kept. Any text before or after the JSON yields no
// printers, and an invalid UTF-8 byte becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterListParsing,
    ::testing::Values(
        ListCase{"Empty", "", {}},
        ListCase{"OnlyWhitespace", " \r\n", {}},
        ListCase{"SingleObject", R"({"Name":"Office","PrinterStatus":0,"WorkOffline":false})", {p("Office", "Ready")}},
        ListCase{"ArrayInOrderWithDuplicates",
                 R"([{"Name":"B","PrinterStatus":11},{"Name":"A"},{"Name":"B","PrinterStatus":17}])",
                 {p("B", "Printing"), p("A", "Ready"), p("B", "Warming Up")}},
        ListCase{"OfflineWinsOverStatus", R"({"Name":"X","PrinterStatus":11,"WorkOffline":true})", {p("X", "Offline")}},
        // Odd values read as no status at all.
        ListCase{"OddStatusValues",
                 R"([{"Name":"-1","PrinterStatus":-1},{"Name":"8.0","PrinterStatus":8.0},{"Name":"8e0","PrinterStatus":8e0},
                     {"Name":"str","PrinterStatus":"8"},{"Name":"null","PrinterStatus":null},{"Name":"none"},
                     {"Name":"huge","PrinterStatus":18446744073709551615},{"Name":"26","PrinterStatus":26},
                     {"Name":"lower","PrinterStatus":"offline"}])",
                 {p("-1", "Ready"), p("8.0", "Ready"), p("8e0", "Ready"), p("str", "Ready"), p("null", "Ready"),
                  p("none", "Ready"), p("huge", "Ready"), p("26", "Ready"), p("lower", "Ready")}},
        ListCase{"MalformedOfflineFlagIsNotOffline",
                 R"([{"Name":"a","WorkOffline":"true"},{"Name":"b","WorkOffline":1},{"Name":"c","WorkOffline":null}])",
                 {p("a", "Ready"), p("b", "Ready"), p("c", "Ready")}},
        ListCase{"EntriesWithoutTextNameAreSkipped",
                 R"([{"Name":"first"},{"PrinterStatus":11},{"Name":null},{"Name":12},{"name":"lower"},"text",7,{"Name":"last"}])",
                 {p("first", "Ready"), p("last", "Ready")}},
        ListCase{"NameKeptExactly", R"({"Name":"  Büro <HP> 'x' "})", {p("  Büro <HP> 'x' ", "Ready")}},
        ListCase{"EmptyNameListed", R"({"Name":""})", {p("", "Ready")}},
        ListCase{"TrailingCrLf", "{\"Name\":\"A\"}\r\n", {p("A", "Ready")}},
        ListCase{"WarningBeforeJson", "WARNING: spooler slow\n{\"Name\":\"A\"}", {}},
        ListCase{"TextAfterJson", "{\"Name\":\"A\"} trailing", {}},
        ListCase{"NotJson", "Get-Printer : The spooler service is not reachable.", {}},
        ListCase{"BareValuesGiveNoEntry", "42", {}},
        ListCase{"InvalidUtf8NameReadWithReplacement", "{\"Name\":\"Caf\xE9\"}", {p("Caf\xEF\xBF\xBD", "Ready")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Get-Printer's PrinterStatus is MSFT_Printer's list, read by number or by its enum name; the
// condition carries the name (or WorkOffline) for the texts that help a tester.
TEST(PrinterStatusWords, EveryMsftPrinterValue) {
    // These names are indexed by status code, 0 through 25, so `names[code]` is the enum name for
    // each number.
    const char* const names[] = {"Normal",        "Paused",       "Error",          "PendingDeletion", "PaperJam",
                                 "PaperOut",      "ManualFeed",   "PaperProblem",   "Offline",         "IOActive",
                                 "Busy",          "Printing",     "OutputBinFull",  "NotAvailable",    "Waiting",
                                 "Processing",    "Initialization", "WarmingUp",    "TonerLow",        "NoToner",
                                 "PagePunt",      "UserIntervention", "OutOfMemory", "DoorOpen",       "ServerUnknown",
                                 "PowerSave"};
    // This is the expected mapping from code to word: 8, 13 and 24 (Offline, NotAvailable,
    // ServerUnknown) give Offline. 9, 10, 11 and 15 give Printing. 16 and 17 give Warming Up.
    // Every other code gives Ready.
    const auto word = [](int code) -> std::string {
        switch (code) {
            case 8: case 13: case 24: return "Offline";
            case 9: case 10: case 11: case 15: return "Printing";
            case 16: case 17: return "Warming Up";
            default: return "Ready";
        }
    };
    for (int code = 0; code < 26; ++code) {
        SCOPED_TRACE(names[code]);
        // The same status is written once as a number and once as its enum name; both must yield
        // the same word and keep the enum name as the condition.
        const auto by_number = parse_printer_states(R"({"Name":"P","PrinterStatus":)" + std::to_string(code) + "}");
        const auto by_name = parse_printer_states(R"({"Name":"P","PrinterStatus":")" + std::string(names[code]) + "\"}");
        ASSERT_EQ(by_number.size(), 1u);
        ASSERT_EQ(by_name.size(), 1u);
        EXPECT_EQ(by_number[0].info.status, word(code));
        EXPECT_EQ(by_name[0].info.status, word(code));
        EXPECT_EQ(by_number[0].condition, names[code]);
        EXPECT_EQ(by_name[0].condition, names[code]);
    }
    // With `WorkOffline` true, status 5 (PaperOut) reads as Offline, and the condition names
    // `WorkOffline` instead of the status.
    const auto offline = parse_printer_states(R"({"Name":"P","PrinterStatus":5,"WorkOffline":true})");
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(offline[0].info.status, "Offline");
    EXPECT_EQ(offline[0].condition, "WorkOffline");
}

TEST(EnumeratePrinters, RunsTheListingCommandWithItsLimit) {
    std::string seen;
    std::chrono::seconds limit{0};
    // The runner is injected, so this fake records the command text and time limit it is given and
    // returns a successful run with one printer.
    auto printers = enumerate_printers([&](const std::string& text, const PowerShellLimits& limits) -> Result<PowerShellOutput> {
        seen = text;
        limit = limits.time_limit;
        return PowerShellOutput{0, R"({"Name":"A"})", "", std::nullopt};
    });
    EXPECT_EQ(seen, "Get-Printer | Select-Object Name, PrinterStatus, WorkOffline | ConvertTo-Json");
    EXPECT_EQ(limit, std::chrono::seconds(60));
    ASSERT_TRUE(printers.has_value());
    EXPECT_EQ(*printers, std::vector<PrinterInfo>{p("A", "Ready")});
}

// A run that failed with nothing on standard output is an error; with output the output decides.
TEST(EnumeratePrinters, OutcomesOfARun) {
    struct Case {
        const char* name;
        Result<PowerShellOutput> run;
        Result<std::vector<PrinterInfo>> expected;
    };
    const auto output = [](std::uint32_t code, std::string out, std::string err) -> Result<PowerShellOutput> {
        return PowerShellOutput{code, std::move(out), std::move(err), std::nullopt};
    };
    // The fourth member carries the stop message, and it becomes the error text in place of the
    // exit code.
    PowerShellOutput stopped{1, "", "", "PowerShell did not finish within 60 s"};
    const Case cases[] = {
        {"exit 1 with JSON", output(1, R"({"Name":"A"})", "something failed"), std::vector<PrinterInfo>{p("A", "Ready")}},
        {"exit 0, nothing printed", output(0, "", "a warning"), std::vector<PrinterInfo>{}},
        {"spooler stopped", output(1, "\r\n ", "\r\nGet-Printer : The spooler service is not reachable.  \r\n+ CategoryInfo\r\n"),
         fail("Failed to enumerate printers: Get-Printer : The spooler service is not reachable.")},
        {"failed in silence", output(3, "", " \r\n"), fail("Failed to enumerate printers: exit code: 3")},
        {"timed out", stopped, fail("Failed to enumerate printers: PowerShell did not finish within 60 s")},
        {"launch failure", fail("No such file or directory (os error 2)"),
         fail("Failed to enumerate printers: No such file or directory (os error 2)")},
        {"byte order mark", output(0, "\xEF\xBB\xBF{\"Name\":\"B\xC3\xBCro\"}", ""), std::vector<PrinterInfo>{p("B\xC3\xBCro", "Ready")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The runner ignores the command and limit and returns the case's prepared outcome, which
        // may itself be a launch failure.
        EXPECT_EQ(enumerate_printers([&](const std::string&, const PowerShellLimits&) { return c.run; }), c.expected);
    }
}

// Members come out as name, status, is_default in that order, the quote in "B\"" is escaped, and
// an empty list prints as "[]".
TEST(PrinterJson, MembersInOrderCompact) {
    EXPECT_EQ(printers_to_json({p("A", "Offline"), p("B\"", "Ready")}).dump(),
              R"([{"name":"A","status":"Offline","is_default":false},{"name":"B\"","status":"Ready","is_default":false}])");
    EXPECT_EQ(printers_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace corvanta
