// How values enter PowerShell command texts and Windows command lines.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "powershell_runner.hpp"

namespace corvanta {
namespace {

TEST(EscapeSingleQuotes, DoublesEveryQuoteCharacterPowerShellRecognises) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"it's", "it''s"},
        {"''", "''''"},
        {"O'Brien's", "O''Brien''s"},
        {"C:\\Program Files\\x \"y\".pdf", "C:\\Program Files\\x \"y\".pdf"},
        {"\xE2\x80\x98" "a" "\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98" "a" "\xE2\x80\x99\xE2\x80\x99"},
        {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
        {"\xE2\x80\x9C \xE2\x80\x9D", "\xE2\x80\x9C \xE2\x80\x9D"},  // double quotes are left alone
        {"$(Get-Date); `n", "$(Get-Date); `n"},
    };
    for (const auto& [value, escaped] : cases) EXPECT_EQ(escape_single_quotes(value), escaped) << value;
    EXPECT_EQ(single_quoted("it's"), "'it''s'");
}

TEST(WindowsCommandLine, QuotesOnlyWhereTheParserNeedsIt) {
    using platform::quote_windows_command_line;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"powershell", "-NoProfile", "-Command", "Get-Printer"}, "powershell -NoProfile -Command Get-Printer"},
        {{"a b"}, "\"a b\""},
        {{""}, "\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"C:\\dir\\"}, "C:\\dir\\"},
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
        {{"\\\\server\\share"}, "\\\\server\\share"},
        {{"x", "it's"}, "x it's"},
    };
    for (const auto& [args, line] : cases) EXPECT_EQ(quote_windows_command_line(args), line);
}

TEST(ExitStatusText, DecimalBelowTwoToThe31HexAbove) {
    using platform::exit_status_text;
    EXPECT_EQ(exit_status_text(0), "exit code: 0");
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    EXPECT_EQ(exit_status_text(2147483647u), "exit code: 2147483647");
    EXPECT_EQ(exit_status_text(2147483648u), "exit code: 0x80000000");
    EXPECT_EQ(exit_status_text(3221225477u), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace corvanta
