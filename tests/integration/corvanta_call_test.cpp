// corvanta-call end to end: the same dispatch layer and command table as the window's bridge,
// one JSON answer line, exit status 0 resolved / 1 rejected / 2 usage.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

// status starts at 99, outside the 0/1/2 that corvanta-call exits with, so a run that never fills
// it shows up in the comparison.
struct Outcome {
    std::uint32_t status = 99;
    std::string line;  // standard output without its final line break
};

// Runs the corvanta-call-powershell helper with args as given; trailing CR and LF bytes are
// stripped so "\"x\"\r\n" and "\"x\"\n" both compare as "\"x\"".
Outcome call(const std::vector<std::string>& args) {
    auto run = platform::run_captured(platform::path_to_text(testing::helper_program("corvanta-call-powershell")), args);
    // 98 marks a process that could not be launched, with the launch error in place of the answer
    // line.
    if (!run) return {98, run.error()};
    std::string out = run->stdout_bytes;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return {run->exit_code, out};
}

// Each test gets a fresh temporary directory and a PowerShellStandIn, so the printer commands in
// the child run the helper whose answers come from CORVANTA_PS_* variables.
class CorvantaCall : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::PowerShellStandIn stand_in;
    void printers_output(const std::string& json) {
        out_.reset();  // restore before setting again, so the old value is not restored last
        out_ = std::make_unique<testing::ScopedEnv>("CORVANTA_PS_STDOUT",
                                                     platform::path_to_text(dir.write("stdout.json", json)));
    }
    // Declared after dir, so it is destroyed first and the variable is restored while its file
    // still exists.
    std::unique_ptr<testing::ScopedEnv> out_;
};

struct CliCase {
    std::vector<std::string> args;
    std::uint32_t status;
    std::string line;
};

// Rows pin the exact answer text: command names match case and spaces exactly ("greet " keeps its
// space, giving two before "not found"), copies must be a whole number from 0 to 4294967295, and
// with both filePath and copies wrong only filePath is reported; bad JSON or no command gives
// status 2 with nothing on standard output.
TEST_F(CorvantaCall, AnswersLikeTheBridge) {
    const CliCase cases[] = {
        {{"greet", R"({"name":"Ada"})"}, 0, R"("Hello, Ada! This greeting comes from Corvanta's native side.")"},
        // Outside ASCII: read from the wide command line on Windows, not the ANSI code page.
        {{"greet", "{\"name\":\"Zo\xC3\xAB \xE6\x89\x93\xE5\x8D\xB0\"}"}, 0,
         "\"Hello, Zo\xC3\xAB \xE6\x89\x93\xE5\x8D\xB0! This greeting comes from Corvanta's native side.\""},
        {{"greet", R"({"name":""})"}, 0, R"("Hello, ! This greeting comes from Corvanta's native side.")"},
        {{"greet"}, 1, R"("invalid args `name` for command `greet`: command greet missing required key name")"},
        {{"greet", R"({"name":42})"}, 1,
         R"("invalid args `name` for command `greet`: invalid type: integer `42`, expected a string")"},
        {{"open_file_picker", R"([1,"x"])"}, 0, R"("path/to/selected/file.pdf")"},
        {{"Greet", R"({"name":"Ada"})"}, 1, R"("Command Greet not found")"},
        {{"greet ", R"({"name":"Ada"})"}, 1, R"("Command greet  not found")"},
        {{"list-printers-local"}, 1, R"("Command list-printers-local not found")"},
        {{"print_file", R"({"filePath":"a.pdf","printerName":"P","copies":-1})"}, 1,
         R"("invalid args `copies` for command `print_file`: invalid value: integer `-1`, expected a whole number from 0 to 4294967295")"},
        {{"print_file", R"({"filePath":"a.pdf","printerName":"P","copies":1.5})"}, 1,
         R"("invalid args `copies` for command `print_file`: invalid type: floating point `1.5`, expected a whole number from 0 to 4294967295")"},
        {{"print_file", R"({"filePath":"a.pdf","printerName":"P","copies":4294967296})"}, 1,
         R"("invalid args `copies` for command `print_file`: invalid value: integer `4294967296`, expected a whole number from 0 to 4294967295")"},
        {{"print_file", R"({"filePath":"a.pdf","printerName":"P","copies":"3"})"}, 1,
         R"("invalid args `copies` for command `print_file`: invalid type: string \"3\", expected a whole number from 0 to 4294967295")"},
        {{"print_file", R"({"filePath":"a.pdf","printerName":"P","copies":null})"}, 1,
         R"("invalid args `copies` for command `print_file`: invalid type: null, expected a whole number from 0 to 4294967295")"},
        {{"print_file", R"({"filePath":false,"printerName":"P","copies":"x"})"}, 1,
         R"("invalid args `filePath` for command `print_file`: invalid type: boolean `false`, expected a string")"},
        {{"print_file", R"({"filePath":"a.pdf","copies":1})"}, 1,
         R"("invalid args `printerName` for command `print_file`: command print_file missing required key printerName")"},
        {{"greet", "{not json"}, 2, ""},
        {{}, 2, ""},
    };
    // Each failure names the row's command, or nothing for the empty row, so a broken row can be
    // found.
    for (const auto& c : cases) {
        const Outcome outcome = call(c.args);
        EXPECT_EQ(outcome.status, c.status) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(outcome.line, c.line) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST_F(CorvantaCall, RawBytesPayload) {
    const auto bytes = dir.write("doc.pdf", "%PDF-1.4 raw bytes");
    // With --bytes the file's contents become a bytes payload, which print_pdf_bytes refuses
    // because it wants a pdfBase64 key, while open_file_picker ignores its arguments and still
    // answers its fixed path.
    const Outcome refused = call({"print_pdf_bytes", "--bytes", platform::path_to_text(bytes)});
    EXPECT_EQ(refused.status, 1u);
    EXPECT_EQ(refused.line,
              R"("invalid args `pdfBase64` for command `print_pdf_bytes`: command print_pdf_bytes expected a value for key pdfBase64 but the IPC call used a bytes payload")");
    const Outcome picker = call({"open_file_picker", "--bytes", platform::path_to_text(bytes)});
    EXPECT_EQ(picker.status, 0u);
    EXPECT_EQ(picker.line, R"("path/to/selected/file.pdf")");
}

TEST_F(CorvantaCall, PrinterCommandsThroughPowerShell) {
    // Empty PowerShell output with exit 0 means no printers: the status resolves with a message
    // and the list resolves to [].
    printers_output("");
    EXPECT_EQ(call({"get_device_status"}).line, R"("No printers configured")");
    EXPECT_EQ(call({"list_printers_local"}).line, "[]");
    // Office has status 11 but WorkOffline true and is reported Offline; Lab's 17 becomes Warming
    // Up; neither is the default.
    printers_output(R"([{"Name":"Office","PrinterStatus":11,"WorkOffline":true},{"Name":"Lab","PrinterStatus":17}])");
    EXPECT_EQ(call({"get_device_status"}).line, R"("Online")");
    const Outcome list = call({"list_printers_local"});
    EXPECT_EQ(list.status, 0u);
    EXPECT_EQ(list.line,
              R"([{"name":"Office","status":"Offline","is_default":false},{"name":"Lab","status":"Warming Up","is_default":false}])");
}

// With the spooler stopped Get-Printer prints nothing, exits non-zero and says why on standard error.
TEST_F(CorvantaCall, AStoppedSpoolerIsAnErrorNotNoPrinters) {
    // Output that is only a line break, like the empty output above, would read as no printers;
    // here the exit code 1 and the standard error text must turn it into an error.
    printers_output("\r\n");
    testing::ScopedEnv err("CORVANTA_PS_STDERR",
                           platform::path_to_text(dir.write("stderr.txt", "Get-Printer : The spooler service is not reachable.  "
                                                                          "Ensure the spooler service is running.\r\n"
                                                                          "At line:1 char:1\r\n")));
    testing::ScopedEnv code("CORVANTA_PS_EXIT", "1");
    // Only the first line of standard error is kept, without its CRLF and without the "At line:1
    // char:1" position line.
    const std::string reason =
        "Failed to enumerate printers: Get-Printer : The spooler service is not reachable.  Ensure the spooler service is running.";
    // get_device_status answers the failure as an "Error: " string, while list_printers_local
    // rejects with status 1 and the bare reason.
    EXPECT_EQ(call({"get_device_status"}).line, "\"Error: " + reason + "\"");
    const Outcome list = call({"list_printers_local"});
    EXPECT_EQ(list.status, 1u);
    EXPECT_EQ(list.line, "\"" + reason + "\"");
}

// The printer questions go to one warm host, which speaks the host's frames in the stand-in too; a
// host that dies leaves the question to a PowerShell of its own, and the answer is the same.
TEST_F(CorvantaCall, PrinterQuestionsGoToAWarmHost) {
    printers_output(R"([{"Name":"Office","PrinterStatus":0,"WorkOffline":false}])");
    const auto starts = dir.path() / "starts.txt";
    // Each PowerShell start appends "host" or "command" to this file, so its text counts the
    // processes and their kinds.
    testing::ScopedEnv count("CORVANTA_PS_STARTS", platform::path_to_text(starts));
    const std::string listed = R"([{"name":"Office","status":"Ready","is_default":false}])";
    struct Case {
        const char* variable;
        const char* value;
        std::string starts;
    };
    // The default uses one warm host; "off" runs a single plain command; a host that exits 9 on
    // the request is followed by one plain command, and in all three the listing is the same.
    const Case cases[] = {
        {"CORVANTA_POWERSHELL_HOST", "", "host\n"},
        {"CORVANTA_POWERSHELL_HOST", "off", "command\n"},
        {"CORVANTA_PS_HOST_DIE", "1", "host\ncommand\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // Cleared so each case sees only its own starts; the ScopedEnv below is restored at the
        // end of each iteration.
        std::filesystem::remove(starts);
        testing::ScopedEnv set(c.variable, c.value);
        const Outcome list = call({"list_printers_local"});
        EXPECT_EQ(list.status, 0u);
        EXPECT_EQ(list.line, listed);
        EXPECT_EQ(testing::read_file(starts), c.starts);
    }
}

// A file named outside ASCII is opened by its name, not by its ANSI approximation.
TEST_F(CorvantaCall, ArgsFileNamedOutsideAscii) {
    // The name is UTF-8 text turned into a native path, so on Windows it must reach the child
    // through the wide command line.
    const auto file = dir.path() / platform::path_from_text("Zo\xC3\xAB \xE6\x89\x93\xE5\x8D\xB0.json");
    std::ofstream(file, std::ios::binary) << R"({"name":"file"})";
    const Outcome outcome = call({"greet", "--args-file", platform::path_to_text(file)});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.line, R"("Hello, file! This greeting comes from Corvanta's native side.")");
}

// An args file larger than memory: a clear message and the usage status, never an abort.
TEST_F(CorvantaCall, AnArgsFileLargerThanMemory) {
    // 2u << 20 is 2,097,152 'A' bytes after an unclosed string, so the file is never valid JSON
    // even before it is grown.
    const auto file = dir.write("huge.json", "{\"pdfBase64\": \"" + std::string(2u << 20, 'A'));
    // Sparse: a terabyte (64 GiB where the file system allows no more, as under Wine) that takes no disk.
    std::error_code error;
    // 1ull << 40 bytes is 1 TiB; only if that fails is 64ull << 30 (64 GiB) tried, and the test is
    // skipped if both fail.
    std::filesystem::resize_file(file, 1ull << 40, error);
    if (error) std::filesystem::resize_file(file, 64ull << 30, error);
    if (error) GTEST_SKIP() << "no sparse file this large here: " << error.message();
    // Runs corvanta-call itself rather than the PowerShell variant, since no printer is involved.
    auto run = platform::run_captured(platform::path_to_text(testing::helper_program("corvanta-call")),
                                      {"print_pdf_bytes", "--args-file", platform::path_to_text(file)});
    ASSERT_TRUE(run.has_value()) << run.error();
    // Standard error is attached to each failure so an abort or other message is visible.
    EXPECT_EQ(run->exit_code, 2u) << run->stderr_bytes;
    EXPECT_TRUE(run->stderr_bytes.starts_with("corvanta-call: cannot use the args file ")) << run->stderr_bytes;
}

#ifndef _WIN32  // Wine always has a stub powershell.exe in its system folders.
TEST(CorvantaCallWithoutPowerShell, DeviceStatusResolvesListRejects) {
    testing::TempDir empty;
    // An empty directory as PATH leaves no powershell to find; ScopedEnv puts PATH back when the
    // test ends.
    testing::ScopedEnv path("PATH", platform::path_to_text(empty.path()));
    const Outcome status = call({"get_device_status"});
    EXPECT_EQ(status.status, 0u);
    EXPECT_TRUE(status.line.starts_with(R"("Error: Failed to enumerate printers: )")) << status.line;
    // " (os error 2)" ends the launch error: error 2 is "no such file" for a program that is not
    // on PATH.
    EXPECT_TRUE(status.line.ends_with(R"j( (os error 2)")j")) << status.line;
    const Outcome list = call({"list_printers_local"});
    EXPECT_EQ(list.status, 1u);
    EXPECT_TRUE(list.line.starts_with(R"("Failed to enumerate printers: )")) << list.line;
    EXPECT_TRUE(list.line.ends_with(R"j( (os error 2)")j")) << list.line;
}
#endif

}  // namespace
}  // namespace corvanta
