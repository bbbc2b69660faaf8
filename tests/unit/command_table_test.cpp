// The command table as every caller sees it through the dispatcher: exact names, argument
// decoding and its error texts, answers, and where each command runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/dispatch.hpp"
#include "fake_print_backend.hpp"
#include "lib/command_table.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

// The result of one call. A default Answer (unresolved, empty json) is what call() returns when no
// answer comes within its wait.
struct Answer {
    bool resolved = false;
    std::string json;
};

// The table's services around a fake print system, with temporary files in a folder of the test's.
CommandServices fake_services(std::shared_ptr<testing::FakePrintBackend> backend, const testing::TempDir& temp) {
    // The backend is shared with the fixture, which keeps its own pointer to inspect what was
    // printed.
    CommandServices services{std::move(backend)};
    // Temporary files go to the test's own folder, so tests can check that the files were removed
    // and that the folder is empty afterwards.
    services.temp_files.directory = [path = temp.path()]() -> Result<std::filesystem::path> { return path; };
    return services;
}

// Each test gets a fresh fake print system, temporary folder, runtime and table. Table state such
// as print outcomes persists across the calls of a single test.
class CommandTableTest : public ::testing::Test {
protected:
    // Sends one call and waits for its answer (print calls are answered from a worker thread).
    Answer call(const std::string& command, Payload payload) {
        std::promise<Answer> promise;
        auto future = promise.get_future();
        std::atomic<int> answers{0};
        // A new Dispatcher over the same table's handler for each call, so only the table's state
        // carries from one call to the next.
        Dispatcher dispatcher(table.handler());
        dispatcher.dispatch(CommandCall{command, std::move(payload),
                                        Responder([&](bool resolved, std::string json) {
                                            // Only the first answer fills the promise, because
                                            // calling set_value twice on a std::promise throws.
                                            if (++answers == 1) promise.set_value({resolved, std::move(json)});
                                        })});
        // The ten-second bound turns a lost answer into a test failure instead of a hang.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << command << " was never answered";
            return {};
        }
        Answer answer = future.get();
        return answer;
    }
    Answer call(const std::string& command, const char* json_text) {
        // nlohmann::json::parse throws on malformed text, so every argument string here must be
        // valid JSON.
        return call(command, Payload(nlohmann::json::parse(json_text)));
    }

    void SetUp() override {
        // "O'Brien " with its apostrophe and trailing space checks that printer names are matched
        // and passed on exactly as sent.
        for (const char* printer : {"Office", "Zebra", "O'Brien "}) fake->add_valid_printer(printer);
        // The one offline printer, used to make print calls fail after their arguments have
        // decoded.
        fake->add_valid_printer("Broken", PrinterStatus::Offline);
    }

    // Members are built in declaration order, so temp, fake and runtime exist before table uses
    // them. They are destroyed in reverse, so the table goes before the runtime it holds.
    testing::TempDir temp;
    std::shared_ptr<testing::FakePrintBackend> fake = std::make_shared<testing::FakePrintBackend>();
    AsyncRuntime runtime;
    CommandTable table{fake_services(fake, temp), runtime};
};

struct CallCase {
    const char* command;
    const char* args;
    bool resolved;
    // Both this and the args field are raw JSON texts, compared as exact strings.
    const char* answer;  // the JSON value the caller receives
};

// The parameterized suite reuses the fixture, so each CallCase runs against the same four
// printers.
class CommandAnswers : public CommandTableTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CommandAnswers, AnswerExactly) {
    const CallCase& c = GetParam();
    // Dispatches through the const char* overload, which parses the args text before sending it.
    const Answer answer = call(c.command, c.args);
    EXPECT_EQ(answer.resolved, c.resolved) << c.command << " " << c.args;
    // The JSON text is compared byte for byte, so escaping, key order and spacing in answers are
    // all pinned.
    EXPECT_EQ(answer.json, c.answer) << c.command << " " << c.args;
}

const std::string kGreeting = "! This greeting comes from Corvanta's native side.";

// The build's own version (as `corvanta --version` prints it) and platform; arguments are ignored.
#ifdef _WIN32
#define AGENT_INFO R"({"version":"1.0.0","platform":"windows"})"
#else
#define AGENT_INFO R"({"version":"1.0.0","platform":"linux"})"
#endif

// The rows pin several rules. Command names match exactly, including case and trailing spaces. An
// array payload counts as a missing key. A float is refused as copies even when it is whole, and
// 1e0 is reported as 1.0. Copies are decoded over the full 0 to 4294967295 range, and only after
// that is the 999 limit applied. Keys are decoded in order, so filePath 7 is reported ahead of
// copies -1. An unknown printer is reported before any capability lookup.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandAnswers,
    ::testing::Values(
        CallCase{"greet", R"({"name":"Ada"})", true, R"("Hello, Ada! This greeting comes from Corvanta's native side.")"},
        CallCase{"greet", R"({"name":""})", true, R"("Hello, ! This greeting comes from Corvanta's native side.")"},
        CallCase{"greet", R"({"name":" Ada \"x\" ü"})", true,
                 R"("Hello,  Ada \"x\" ü! This greeting comes from Corvanta's native side.")"},
        CallCase{"greet", R"({})", false, R"("invalid args `name` for command `greet`: command greet missing required key name")"},
        CallCase{"greet", R"({"Name":"Ada"})", false,
                 R"("invalid args `name` for command `greet`: command greet missing required key name")"},
        CallCase{"greet", R"(["Ada"])", false,
                 R"("invalid args `name` for command `greet`: command greet missing required key name")"},
        CallCase{"greet", R"({"name":5})", false,
                 R"("invalid args `name` for command `greet`: invalid type: integer `5`, expected a string")"},
        CallCase{"greet", R"({"name":null})", false,
                 R"("invalid args `name` for command `greet`: invalid type: null, expected a string")"},
        CallCase{"open_file_picker", R"({})", true, R"("path/to/selected/file.pdf")"},
        CallCase{"open_file_picker", R"({"anything":[1,2]})", true, R"("path/to/selected/file.pdf")"},
        CallCase{"open_file_picker", R"(null)", true, R"("path/to/selected/file.pdf")"},
        CallCase{"get_agent_info", R"({})", true, AGENT_INFO},
        CallCase{"get_agent_info", R"(null)", true, AGENT_INFO},
        CallCase{"Greet", R"({"name":"Ada"})", false, R"("Command Greet not found")"},
        CallCase{"greet ", R"({"name":"Ada"})", false, R"("Command greet  not found")"},
        CallCase{"print-file", R"({})", false, R"("Command print-file not found")"},
        CallCase{"", R"({})", false, R"("Command  not found")"},
        CallCase{"print_file", R"({"filePath":"C:\\doc.pdf","printerName":"Office","copies":0})", true,
                 R"("Successfully printed to Office")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":4294967295})", false,
                 R"("Copy count 4294967295 is above the limit of 999")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1,"options":null})", true,
                 R"("Successfully printed to Office")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1,"options":{"fit":"best"}})", false,
                 R"("Invalid print option fit: \"best\" is not one of \"fit\", \"shrink\" or \"actual\"")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1,"options":"A4"})", false,
                 R"("Invalid print option options: expected an object, got a string")"},
        CallCase{"print_pdf_bytes", R"({"pdfBase64":"JVBERi0xLjcK","printerName":"Office","copies":1,"options":{"pages":"3-1"}})",
                 false, R"("Invalid print option pages: \"3-1\" runs backwards")"},
        CallCase{"get_printer_capabilities", R"({"printerName":"Nowhere"})", false,
                 R"("Printer 'Nowhere' not found on this system.")"},
        CallCase{"get_printer_capabilities", R"({"printerName":"Office"})", false,
                 R"("Printer capabilities are not available on this print system")"},
        CallCase{"get_printer_capabilities", R"({})", false,
                 R"("invalid args `printerName` for command `get_printer_capabilities`: command get_printer_capabilities missing required key printerName")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":-1})", false,
                 R"("invalid args `copies` for command `print_file`: invalid value: integer `-1`, expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1.5})", false,
                 R"("invalid args `copies` for command `print_file`: invalid type: floating point `1.5`, expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1.0})", false,
                 R"("invalid args `copies` for command `print_file`: invalid type: floating point `1.0`, expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1e0})", false,
                 R"("invalid args `copies` for command `print_file`: invalid type: floating point `1.0`, expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":4294967296})", false,
                 R"("invalid args `copies` for command `print_file`: invalid value: integer `4294967296`, expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":"3"})", false,
                 R"("invalid args `copies` for command `print_file`: invalid type: string \"3\", expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":null})", false,
                 R"("invalid args `copies` for command `print_file`: invalid type: null, expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":true})", false,
                 R"("invalid args `copies` for command `print_file`: invalid type: boolean `true`, expected a whole number from 0 to 4294967295")"},
        CallCase{"print_file", R"({"filePath":7,"printerName":"Office","copies":-1})", false,
                 R"("invalid args `filePath` for command `print_file`: invalid type: integer `7`, expected a string")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","copies":1})", false,
                 R"("invalid args `printerName` for command `print_file`: command print_file missing required key printerName")"},
        CallCase{"print_file", R"({"filePath":"a.pdf","printerName":"Office"})", false,
                 R"("invalid args `copies` for command `print_file`: command print_file missing required key copies")"},
        CallCase{"print_pdf_bytes", R"({"pdfBase64":"JVBERi0xLjcK","printerName":"Office","copies":2})", true,
                 R"("Successfully printed to Office")"},
        CallCase{"print_pdf_bytes", R"({"pdfBase64":"","printerName":"Office","copies":2})", false,
                 R"("The document is not a PDF")"},
        CallCase{"print_pdf_bytes", R"({"pdfBase64":"JVBERi0xLjcK","printerName":"Broken","copies":1})", false,
                 R"("Printer 'Broken' is currently offline.")"},
        CallCase{"print_pdf_bytes", R"({"pdfBase64":["QQ=="],"printerName":"Office","copies":1})", false,
                 R"("invalid args `pdfBase64` for command `print_pdf_bytes`: invalid type: an array, expected a string")"}));

// What the print system is asked for: the file command's values as sent, the bytes command's
// document decoded into a temporary "sp_nup_" file that is gone afterwards.
TEST_F(CommandTableTest, PrintBodiesReceiveTheDecodedValuesUnchanged) {
    // The extra key is ignored and the URL-like path with its spaces is kept, so decoding neither
    // trims nor checks the path.
    call("print_file", R"({"filePath":" https://x/a.pdf ","printerName":"O'Brien ","copies":7,"extra":1})");
    call("print_pdf_bytes", R"({"pdfBase64":"JVBERi0xLjcK","printerName":"Office","copies":0})");
    // Both calls have already been answered because call() waits, so the fake's record is complete
    // here.
    const auto printed = fake->printed();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].request.document, " https://x/a.pdf ");
    EXPECT_EQ(printed[0].request.printer, "O'Brien ");
    EXPECT_EQ(printed[0].request.copies, 7u);
    // The bytes command hands the print system a path to the decoded document rather than the
    // bytes themselves.
    const std::filesystem::path document(printed[1].request.document);
    EXPECT_EQ(document.parent_path(), temp.path());
    EXPECT_TRUE(document.filename().string().starts_with("sp_nup_")) << document;
    // The fake captured the content at submission, because by this point the file itself has been
    // deleted.
    EXPECT_EQ(printed[1].document_bytes, std::optional<std::string>("%PDF-1.7\n"));
    EXPECT_EQ(printed[1].request.printer, "Office");
    // A copy count of zero is passed on unchanged, not raised to one.
    EXPECT_EQ(printed[1].request.copies, 0u);
    EXPECT_FALSE(std::filesystem::exists(document));
}

// print_raw: printerName, copies, then exactly one of dataBase64 and filePath, then an optional
// title; the first fault is the one reported, and nothing reaches the print system.
TEST_F(CommandTableTest, PrintRawDecodesItsArgumentsInOrder) {
    // Shared by three rows: neither key, both keys, and a null dataBase64 beside filePath. A null
    // value therefore still counts as supplying the key.
    const std::string both_or_neither =
        R"("invalid args `dataBase64` for command `print_raw`: command print_raw takes exactly one of the keys dataBase64 and filePath")";
    struct Row {
        const char* args;
        std::string answer;
    };
    // The rows follow the decoding order. printerName comes first even when the data is fine, and
    // copies is checked before the data source is looked at. A bad title is refused, as are bad
    // padding and empty data. The 999 limit applies here too, and any options value is refused,
    // even null, unlike print_file.
    const std::vector<Row> rows{
        {R"({"dataBase64":"QQ==","copies":1})",
         R"("invalid args `printerName` for command `print_raw`: command print_raw missing required key printerName")"},
        {R"({"dataBase64":"QQ==","printerName":"Zebra","copies":-1})",
         R"("invalid args `copies` for command `print_raw`: invalid value: integer `-1`, expected a whole number from 0 to 4294967295")"},
        {R"({"printerName":"Zebra","copies":1})", both_or_neither},
        {R"({"dataBase64":"QQ==","filePath":"a.zpl","printerName":"Zebra","copies":1})", both_or_neither},
        {R"({"dataBase64":null,"filePath":"a.zpl","printerName":"Zebra","copies":1})", both_or_neither},
        {R"({"filePath":7,"printerName":"Zebra","copies":1})",
         R"("invalid args `filePath` for command `print_raw`: invalid type: integer `7`, expected a string")"},
        {R"({"dataBase64":"QQ==","printerName":"Zebra","copies":1,"title":5})",
         R"("invalid args `title` for command `print_raw`: invalid type: integer `5`, expected a string")"},
        {R"({"dataBase64":"QQ","printerName":"Zebra","copies":1})", R"("Base64 decode failed: Invalid padding")"},
        {R"({"dataBase64":"","printerName":"Zebra","copies":1})", R"("Raw data is empty")"},
        {R"({"dataBase64":"QQ==","printerName":"Zebra","copies":1000})", R"("Copy count 1000 is above the limit of 999")"},
        {R"({"dataBase64":"QQ==","printerName":"Zebra","copies":1,"options":{"paper":"A4"}})",
         R"("invalid args `options` for command `print_raw`: command print_raw takes no options")"},
        {R"({"filePath":"a.zpl","printerName":"Zebra","copies":1,"options":null})",
         R"("invalid args `options` for command `print_raw`: command print_raw takes no options")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const Answer answer = call("print_raw", row.args);
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.json, row.answer);
    }
    // With a bytes payload, the first key in the decoding order, printerName, is the one reported.
    const Answer bytes = call("print_raw", Payload(BytesPayload{"\x1B@"}));
    EXPECT_EQ(bytes.json,
              R"("invalid args `printerName` for command `print_raw`: command print_raw expected a value for key printerName but the IPC call used a bytes payload")");
    EXPECT_TRUE(fake->raw_printed().empty());
    // Refused calls leave nothing behind in the temporary folder, including those that fail after
    // base64 decoding.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// Base64 data is decoded into a temporary "sp_raw_" file that is gone afterwards; a file path is
// handed on as sent; the title defaults to "Corvanta raw job".
TEST_F(CommandTableTest, PrintRawHandsTheBytesOrThePathToThePrintSystem) {
    // The base64 data is written to an "sp_raw_" temporary file before submission.
    EXPECT_EQ(call("print_raw", R"({"dataBase64":"G0AA/w==","printerName":"Zebra","copies":3})").json,
              R"("Successfully printed to Zebra")");
    EXPECT_EQ(call("print_raw", R"({"filePath":" https://x/l.zpl","printerName":"Zebra","copies":0,"title":"Order 7"})").json,
              R"("Successfully printed to Zebra")");
    EXPECT_EQ(call("print_raw", R"({"filePath":"a.zpl","printerName":"Broken","copies":1})").json,
              R"("Printer 'Broken' is currently offline.")");
    const auto printed = fake->raw_printed();
    // Only the offline printer's call is missing, so the offline check runs before submit.
    ASSERT_EQ(printed.size(), 2u);  // the offline printer is refused before the print system prints
    const std::filesystem::path decoded(printed[0].request.document);
    EXPECT_EQ(decoded.parent_path(), temp.path());
    EXPECT_TRUE(decoded.filename().string().starts_with("sp_raw_")) << decoded;
    // An explicit length of four is needed because the expected bytes contain a NUL, which would
    // end a C string.
    EXPECT_EQ(printed[0].document_bytes, std::optional<std::string>(std::string("\x1B@\0\xFF", 4)));
    EXPECT_EQ(printed[0].request.copies, 3u);
    EXPECT_EQ(printed[0].request.title, "Corvanta raw job");
    EXPECT_FALSE(std::filesystem::exists(decoded));
    EXPECT_EQ(printed[1].request.document, " https://x/l.zpl");
    EXPECT_EQ(printed[1].request.title, "Order 7");
    EXPECT_EQ(printed[1].request.copies, 0u);
    // Raw jobs go only to the raw record and never to the PDF print path.
    EXPECT_TRUE(fake->printed().empty());
}

// A title reaches the queue without control characters and at most 255 bytes long, cut between two
// characters; a title with nothing left is the default one.
TEST_F(CommandTableTest, PrintRawTitlesAreCleanedNotReplaced) {
    // 200 copies of a two-byte UTF-8 character make 400 bytes, well over the 255-byte cap.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\u00e9";
    const struct {
        std::string title_json;
        std::string title;
    } rows[] = {
        {R"("Order\n7\t\u0001 \u0085\u009fTable")", "Order7 Table"},
        {"\"" + accents + "\"", [] {
             std::string cut;
             for (int i = 0; i < 127; ++i) cut += "\xC3\xA9";
             return cut;
         }()},
        {"\"" + std::string(70000, 'x') + "\"", std::string(255, 'x')},
        {R"("\r\n")", "Corvanta raw job"},
        {R"("Grüße ✓")", "Grüße ✓"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        // The title's JSON text is spliced in as is, so the rows control its escaping. c_str()
        // selects the overload that parses text.
        EXPECT_EQ(call("print_raw", (R"({"filePath":"a.zpl","printerName":"Zebra","copies":1,"title":)" + row.title_json + "}").c_str()).json,
                  R"("Successfully printed to Zebra")");
        ASSERT_FALSE(fake->raw_printed().empty());
        // back() is this row's job, because each row adds exactly one raw print.
        EXPECT_EQ(fake->raw_printed().back().request.title, row.title);
    }
}

// A print that carries a job token leaves its outcome for get_print_outcome; a print without one,
// or with a bad one, leaves nothing. The record keeps the newest 100 tokens.
TEST_F(CommandTableTest, PrintOutcomesAreKeptByJobToken) {
    const auto outcome = [&](const std::string& token) {
        // The payload is built as a JSON object, so any token string is passed with correct
        // escaping.
        return call("get_print_outcome", Payload(nlohmann::json{{"jobToken", token}})).json;
    };
    // A token that no print has used reads as unknown, not as an error.
    EXPECT_EQ(outcome("t1"), R"({"state":"unknown"})");
    call("print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1,"jobToken":"t1"})");
    // A print that fails after its arguments decoded is still recorded, in the failed state with
    // the error text.
    call("print_pdf_bytes", R"({"pdfBase64":"JVBERi0xLjcK","printerName":"Broken","copies":1,"jobToken":"t2"})");
    call("print_raw", R"({"dataBase64":"QQ==","printerName":"Zebra","copies":1,"jobToken":"t3"})");
    // No token means nothing is recorded, and the print still succeeds.
    call("print_file", R"({"filePath":"a.pdf","printerName":"Office","copies":1})");
    EXPECT_EQ(outcome("t1"), R"({"message":"Successfully printed to Office","state":"done"})");
    EXPECT_EQ(outcome("t2"), R"({"error":"Printer 'Broken' is currently offline.","state":"failed"})");
    EXPECT_EQ(outcome("t3"), R"({"message":"Successfully printed to Zebra","state":"done"})");
    // The empty token is only looked up here. As a print argument it is refused further down.
    EXPECT_EQ(outcome(""), R"({"state":"unknown"})");

    // 129 characters, used as an over-long token.
    const std::string too_long(129, 't');
    const std::vector<std::string> bad_tokens{
        R"({"filePath":"a.pdf","printerName":"Office","copies":1,"jobToken":7})",
        R"({"filePath":"a.pdf","printerName":"Office","copies":1,"jobToken":""})",
        R"({"filePath":"a.pdf","printerName":"Office","copies":1,"jobToken":")" + too_long + R"("})"};
    for (const std::string& args : bad_tokens) {
        SCOPED_TRACE(args);
        const Answer answer = call("print_file", args.c_str());
        EXPECT_FALSE(answer.resolved);
        // Each bad token is refused while the arguments are decoded, so the print never starts.
        EXPECT_TRUE(answer.json.starts_with(R"("invalid args `jobToken` for command `print_file`: )")) << answer.json;
    }
    // Only the t1 print and the tokenless print reach printed(). t3 went to the raw record, and t2
    // was refused by the offline check.
    EXPECT_EQ(fake->printed().size(), 2u);  // the offline printer and the bad tokens printed nothing
    EXPECT_EQ(call("get_print_outcome", R"({})").json,
              R"("invalid args `jobToken` for command `get_print_outcome`: command get_print_outcome missing required key jobToken")");

    // The record is used directly, without the table. started() marks a token as printing before
    // it has any outcome.
    PrintOutcomes record;
    record.started("running");
    EXPECT_EQ(print_outcome_json(record.find("running")), R"({"state":"printing"})");
    // Adding 100 finished tokens pushes "running" out, because the record keeps only the newest
    // 100.
    for (int i = 0; i < 100; ++i) record.finished("t" + std::to_string(i), std::string("printed"));
    EXPECT_EQ(record.find("running").state, PrintOutcome::State::Unknown);  // the 101st newest
    EXPECT_EQ(record.find("t0").state, PrintOutcome::State::Done);
    // t0 is finished again, this time with a failure, and the new outcome replaces the old one.
    record.finished("t0", fail("out of paper"));
    // The 101st token evicts t1 rather than t0. So finishing t0 again made it the newest entry,
    // and t1 became the oldest.
    record.finished("t100", std::string("printed"));
    EXPECT_EQ(print_outcome_json(record.find("t0")), R"({"error":"out of paper","state":"failed"})");
    EXPECT_EQ(record.find("t1").state, PrintOutcome::State::Unknown);
}

// Options reach the print system as parsed, after the printer's capabilities were asked; what the
// printer does not offer is refused with what it does offer, and nothing is printed.
TEST_F(CommandTableTest, PrintOptionsAreCheckedAgainstThePrintersCapabilities) {
    // Duplex is left unset, which the answer shows as false and which leaves one-sided as the only
    // duplex offer. No default tray is set, so defaults.tray is null.
    PrinterCapabilities office;
    office.papers = {{"A4", 210, 297}, {"Letter", 215.9, 279.4}};
    office.color = true;
    office.trays = {"Tray 1", "Manual"};
    office.resolutions_dpi = {300, 600};
    office.default_paper = "A4";
    office.default_duplex = Duplex::OneSided;
    office.default_color = ColorMode::Color;
    fake->set_capabilities("Office", office);

    // Whole millimetre values such as 210 are written as 210.0, so sizes come out as floating
    // point.
    EXPECT_EQ(call("get_printer_capabilities", R"({"printerName":"Office"})").json,
              R"({"papers":[{"name":"A4","widthMm":210.0,"heightMm":297.0},{"name":"Letter","widthMm":215.9,"heightMm":279.4}],)"
              R"("duplex":false,"color":true,"trays":["Tray 1","Manual"],"resolutionsDpi":[300,600],)"
              R"("defaults":{"paper":"A4","duplex":"one-sided","color":"color","tray":null}})");

    struct Case {
        const char* options;
        const char* answer;
    };
    // Each refusal names the rejected value and lists what the printer offers.
    const Case cases[] = {
        {R"({"paper":"A5"})", R"j("Printer 'Office' cannot print paper A5 (it offers: \"A4\", \"Letter\")")j"},
        {R"({"paper":"A4","duplex":"long-edge"})", R"j("Printer 'Office' cannot print duplex long-edge (it offers: one-sided)")j"},
        {R"({"tray":"Tray 9"})", R"j("Printer 'Office' cannot print tray Tray 9 (it offers: \"Tray 1\", \"Manual\")")j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string args = R"({"filePath":"a.pdf","printerName":"Office","copies":1,"options":)" + std::string(c.options) + "}";
        EXPECT_EQ(call("print_file", args.c_str()).json, c.answer);
    }
    // None of the refused option sets reached the print system, so capabilities are checked before
    // submission.
    EXPECT_TRUE(fake->printed().empty());

    const char* accepted = R"({"filePath":"a.pdf","printerName":"Office","copies":1,"options":)"
                           R"({"paper":"Letter","orientation":"landscape","fit":"actual","duplex":"one-sided",)"
                           R"("pages":"1-3, 5,8-","color":"monochrome","tray":"Manual"}})";
    EXPECT_EQ(call("print_file", accepted).json, R"("Successfully printed to Office")");
    const auto printed = fake->printed();
    ASSERT_EQ(printed.size(), 1u);
    // The options are converted back to JSON from what the fake recorded at submission, so this
    // compares what was actually sent.
    EXPECT_EQ(print_options_to_json(printed[0].request.options).dump(),
              R"({"paper":"Letter","orientation":"landscape","fit":"actual","duplex":"one-sided","pages":"1-3,5,8-",)"
              R"("color":"monochrome","tray":"Manual"})");
}

TEST_F(CommandTableTest, ArgumentErrorsStopBeforeTheBodyRuns) {
    // This call lacks both filePath and printerName, so decoding stops at the first missing key.
    call("print_file", R"({"copies":1})");
    call("print_pdf_bytes", R"({"pdfBase64":"QQ==","printerName":"Office","copies":-5})");
    // Both calls failed during argument decoding, so no print body ran.
    EXPECT_TRUE(fake->printed().empty());
}

// A bytes payload is refused by commands that decode named keys, with the first such key named. It
// is accepted by a command that reads no arguments.
TEST_F(CommandTableTest, BytesPayloadIsRefusedByCommandsWithArgumentsOnly) {
    const Answer bytes_print = call("print_pdf_bytes", Payload(BytesPayload{"%PDF-1.4"}));
    EXPECT_FALSE(bytes_print.resolved);
    EXPECT_EQ(bytes_print.json,
              R"("invalid args `pdfBase64` for command `print_pdf_bytes`: command print_pdf_bytes expected a value for key pdfBase64 but the IPC call used a bytes payload")");
    const Answer bytes_greet = call("greet", Payload(BytesPayload{"Ada"}));
    EXPECT_EQ(bytes_greet.json,
              R"("invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a bytes payload")");
    const Answer picker = call("open_file_picker", Payload(BytesPayload{"\x01\x02"}));
    EXPECT_TRUE(picker.resolved);
    EXPECT_EQ(picker.json, R"("path/to/selected/file.pdf")");
}

// Every outcome resolves, including failures, which come back as a resolved "Error: " text.
TEST_F(CommandTableTest, DeviceStatusNeverRejects) {
    fake->clear_printers();
    EXPECT_EQ(call("get_device_status", "{}").json, R"("No printers configured")");
    fake->add_valid_printer("A", PrinterStatus::Offline);
    // Any configured printer gives "Online", even one that is itself offline.
    EXPECT_EQ(call("get_device_status", "{}").json, R"("Online")");
    fake->fail_enumeration("Failed to enumerate printers: File not found (os error 2)");
    const Answer failed = call("get_device_status", "{}");
    EXPECT_TRUE(failed.resolved);
    EXPECT_EQ(failed.json, R"j("Error: Failed to enumerate printers: File not found (os error 2)")j");
}

TEST_F(CommandTableTest, ListPrintersAnswersTheListOrTheEnumerationError) {
    fake->clear_printers();
    EXPECT_EQ(call("list_printers_local", "{}").json, "[]");
    fake->add_valid_printer("A <b>", PrinterStatus::Ready);
    // Two printers with the same name are both listed, and the markup in the name is passed on
    // untouched.
    fake->add_valid_printer("A <b>", PrinterStatus::WarmingUp);
    const Answer two = call("list_printers_local", "{}");
    EXPECT_TRUE(two.resolved);
    // The WarmingUp status is rendered as "Warming Up".
    EXPECT_EQ(two.json,
              R"([{"name":"A <b>","status":"Ready","is_default":false},{"name":"A <b>","status":"Warming Up","is_default":false}])");
    fake->fail_enumeration("Failed to enumerate printers: denied (os error 5)");
    const Answer failed = call("list_printers_local", "{}");
    // Unlike get_device_status, a failed enumeration rejects here, with the bare error text.
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.json, R"j("Failed to enumerate printers: denied (os error 5)")j");
}

TEST_F(CommandTableTest, QuickCommandsAnswerBeforeDispatchReturns) {
    // A plain bool is enough because a quick command answers on the calling thread before dispatch
    // returns.
    bool answered = false;
    Dispatcher dispatcher(table.handler());
    dispatcher.dispatch(CommandCall{"greet", nlohmann::json{{"name", "x"}},
                                    Responder([&](bool, std::string) { answered = true; })});
    EXPECT_TRUE(answered);
}

// Print calls run as tasks: several at once, none waiting for another, and quick commands are
// answered while they run.
TEST(CommandTableConcurrency, PrintsRunTogetherAndQuickCommandsStayAnswered) {
    // Eight prints must all be inside submit at the same time. If fewer could run at once,
    // all_started would never be reached and the test would hang.
    constexpr int kPrints = 8;
    testing::Latch all_started(kPrints);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Each print waits for the release, so all eight must be running at once to be released.
    struct HeldBackend final : testing::FakePrintBackend {
        testing::Latch& started;
        std::shared_future<void>& released;
        // The backend holds its latch and future by reference, so both must outlive every print
        // task. They are locals that stay alive until the end of the test.
        HeldBackend(testing::Latch& s, std::shared_future<void>& r) : started(s), released(r) { add_valid_printer("P"); }
        Result<void> submit(const Submission&, const ProgressSink&) override {
            // Counts down before blocking, so the latch counts prints that have started, not
            // prints that have finished.
            started.count_down();
            released.wait();
            return {};
        }
    };

    AsyncRuntime runtime;
    // The services are brace-built from the backend alone, so every other service keeps its
    // default.
    CommandTable table({std::make_shared<HeldBackend>(all_started, released)}, runtime);
    Dispatcher dispatcher(table.handler());
    std::mutex mutex;
    std::vector<std::string> answers;
    testing::Latch all_answered(kPrints);
    // Each responder runs on a print task's thread, so the shared vector is guarded by the mutex.
    for (int i = 0; i < kPrints; ++i) {
        dispatcher.dispatch(CommandCall{"print_file",
                                        nlohmann::json{{"filePath", std::to_string(i)}, {"printerName", "P"}, {"copies", 1}},
                                        Responder([&](bool, std::string json) {
                                            std::lock_guard lock(mutex);
                                            answers.push_back(json);
                                            all_answered.count_down();
                                        })});
    }
    // All eight bodies are running at the same time; none is queued behind another.
    all_started.wait();
    std::string greeting;
    // All eight prints are held at this point, so an answer here shows that greet is answered
    // without a print thread.
    dispatcher.dispatch(CommandCall{"greet", nlohmann::json{{"name", "during"}},
                                    Responder([&](bool, std::string json) { greeting = json; })});
    EXPECT_NE(greeting.find("Hello, during!"), std::string::npos);
    // Releasing lets all eight submissions return together.
    release.set_value();
    all_answered.wait();
    // Sorted because the prints finish in no fixed order.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, std::vector<std::string>(kPrints, R"("Successfully printed to P")"));
}

// A listing that never returns (a wedged spooler) must not hold the event loop: both commands that
// list printers are answered from a task, and quick commands stay answered meanwhile.
TEST(CommandTableConcurrency, AHangingListingNeverHoldsTheCaller) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct HangingList final : testing::FakePrintBackend {
        std::shared_future<void>& released;
        explicit HangingList(std::shared_future<void>& r) : released(r) {}
        // Blocks until release and then lists one ready printer, which gives "Online" and a
        // one-item list.
        Result<std::vector<PrinterInfo>> list_printers() override {
            released.wait();
            return std::vector<PrinterInfo>{{"Office", "Ready", false}};
        }
    };
    AsyncRuntime runtime;
    CommandTable table({std::make_shared<HangingList>(released)}, runtime);
    Dispatcher dispatcher(table.handler());
    std::mutex mutex;
    std::vector<std::string> answers;
    testing::Latch both_answered(2);
    // Both commands that list printers are dispatched. Each hangs in list_printers until release.
    for (const char* command : {"get_device_status", "list_printers_local"}) {
        dispatcher.dispatch(CommandCall{command, nlohmann::json::object(), Responder([&](bool, std::string json) {
                                            std::lock_guard lock(mutex);
                                            answers.push_back(json);
                                            both_answered.count_down();
                                        })});
    }
    // dispatch() has returned for both while their listings hang.
    std::string greeting;
    dispatcher.dispatch(CommandCall{"greet", nlohmann::json{{"name", "still here"}},
                                    Responder([&](bool, std::string json) { greeting = json; })});
    // The greeting arrives while both listings are still blocked, so quick commands do not wait
    // behind them.
    EXPECT_NE(greeting.find("Hello, still here!"), std::string::npos);
    {
        std::lock_guard lock(mutex);
        // Nothing can answer before release, so this checks that both listing calls are still
        // pending rather than racing.
        EXPECT_TRUE(answers.empty());
    }
    release.set_value();
    both_answered.wait();
    std::sort(answers.begin(), answers.end());
    // After sorting, "Online" comes first because the quote character sorts before '['.
    EXPECT_EQ(answers, (std::vector<std::string>{R"("Online")", R"([{"name":"Office","status":"Ready","is_default":false}])"}));
}

// A printer that holds every print until released, counting the prints that have started.
struct SlowPrinter final : testing::FakePrintBackend {
    // Counts every submit that has begun, including those past the latch.
    std::atomic<int> started{0};
    testing::Latch& running;
    // Held by value, unlike HeldBackend's reference, so the printer does not depend on a local
    // future outliving it.
    std::shared_future<void> released;
    SlowPrinter(testing::Latch& r, std::shared_future<void> f) : running(r), released(std::move(f)) {}
    Result<void> submit(const Submission&, const ProgressSink&) override {
        ++started;
        running.count_down();
        released.wait();
        return {};
    }
    // One ready printer, so get_device_status answers "Online" without waiting on the held prints.
    Result<std::vector<PrinterInfo>> list_printers() override { return std::vector<PrinterInfo>{{"Slow", "Ready", false}}; }
};

// Every answer a set of calls received, in the order they came.
struct Answers {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> seen;
    // Optional. When set, every answer counts it down, so a test can wait for a known number of
    // answers.
    testing::Latch* all = nullptr;
    Responder responder() {
        // Captures this, so an Answers must outlive every responder it hands out. In the tests it
        // is declared before the table and the runtimes.
        return Responder([this](bool resolved, std::string json) {
            std::lock_guard lock(mutex);
            seen.emplace_back(resolved, std::move(json));
            if (all) all->count_down();
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

// A distinct filePath per print, all sent to the slow printer with one copy each.
nlohmann::json print_args(int i) { return {{"filePath", std::to_string(i)}, {"printerName", "Slow"}, {"copies", 1}}; }

// Prints have their own pool: with 130 prints on a slow printer (the pool's threads all held, the
// rest waiting), a device-status call is answered while every print is still held.
TEST(CommandTableConcurrency, QuickCommandsNeverWaitBehindPrints) {
    constexpr int kPrints = 130;
    const PrintPoolLimits limits;  // the product's
    // A sum of at least 130 means none of the 130 prints is refused, so every answer must be a
    // success.
    ASSERT_LT(limits.threads + limits.waiting, 1000u);
    ASSERT_GE(limits.threads + limits.waiting, static_cast<std::size_t>(kPrints));
    // Sized to the pool's threads, so running.wait() returns once every print thread is held.
    testing::Latch running(static_cast<int>(limits.threads));
    std::promise<void> release;
    auto printer = std::make_shared<SlowPrinter>(running, release.get_future().share());
    testing::Latch all_printed(kPrints);
    Answers prints;
    prints.all = &all_printed;
    std::promise<std::string> status;
    auto status_answer = status.get_future();
    {
        // The quick runtime is separate from the table's print pool. A held print thread is
        // therefore never one that a quick command needs.
        AsyncRuntime quick;
        CommandTable table({printer}, quick);
        Dispatcher dispatcher(table.handler());
        for (int i = 0; i < kPrints; ++i) dispatcher.dispatch(CommandCall{"print_file", print_args(i), prints.responder()});
        running.wait();

        dispatcher.dispatch(CommandCall{"get_device_status", nlohmann::json::object(),
                                        Responder([&](bool, std::string json) { status.set_value(json); })});
        // No print can end before the release, so this wait cannot race: a status call queued
        // behind the prints would not be answered at all.
        const bool answered = status_answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "get_device_status waited behind the prints";
        if (answered) {
            EXPECT_EQ(status_answer.get(), R"("Online")");
        }
        EXPECT_EQ(prints.count(), 0u);
        // Only as many prints have entered submit as there are pool threads. The rest are still
        // waiting.
        EXPECT_EQ(printer->started.load(), static_cast<int>(limits.threads));
        release.set_value();
        // Waits for all 130 answers before the scope closes, so every responder has run by then.
        all_printed.wait();
    }
    // Read without the lock because all 130 answers were recorded before all_printed was released.
    ASSERT_EQ(prints.seen.size(), static_cast<std::size_t>(kPrints));
    for (const auto& [resolved, json] : prints.seen) EXPECT_TRUE(resolved) << json;
}

// Prints past the waiting bound are refused at once with the reason; those already accepted print.
TEST(CommandTableConcurrency, PrintsPastTheWaitingBoundAreRefused) {
    // Two print threads and room for three waiting prints.
    const PrintPoolLimits limits{2, 3};
    testing::Latch running(2);
    std::promise<void> release;
    auto printer = std::make_shared<SlowPrinter>(running, release.get_future().share());
    Answers answers;
    {
        AsyncRuntime quick;
        CommandTable table({printer}, quick, limits);
        Dispatcher dispatcher(table.handler());
        // Two run and three wait; the sixth and seventh find the waiting room full.
        for (int i = 0; i < 7; ++i) dispatcher.dispatch(CommandCall{"print_file", print_args(i), answers.responder()});
        // Both print threads are now held, so the three waiting slots fill before any print
        // finishes.
        running.wait();
        {
            std::lock_guard lock(answers.mutex);
            const std::pair<bool, std::string> refused{false, R"("Too many prints waiting (3); try again later")"};
            // The two refusals are answered at dispatch, while the accepted prints are held, so
            // they are the first two entries.
            EXPECT_EQ(answers.seen, (std::vector<std::pair<bool, std::string>>{refused, refused}));
        }
        release.set_value();
    }
    // All seven answers exist once the scope closes, so closing the table and runtime let the five
    // accepted prints finish.
    ASSERT_EQ(answers.seen.size(), 7u);
    std::vector<std::string> printed;
    // Entries from index 2 onward are the five accepted prints, in the order they finished.
    for (std::size_t i = 2; i < answers.seen.size(); ++i) printed.push_back(answers.seen[i].second);
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, std::vector<std::string>(5, R"("Successfully printed to Slow")"));
    // Every accepted print reached submit, and neither refused print did.
    EXPECT_EQ(printer->started.load(), 5);
}

TEST(ResponderTest, AnswersExactlyOnceEvenWhenDroppedOrAnsweredTwice) {
    std::vector<std::pair<bool, std::string>> seen;
    {
        Responder responder([&](bool resolved, std::string json) { seen.emplace_back(resolved, json); });
        // resolve_text encodes its text as a JSON string, and it is this first answer that is
        // delivered.
        responder.resolve_text("first");
        // A second answer on the same Responder is ignored.
        responder.reject_text("second");
    }
    { Responder dropped([&](bool resolved, std::string json) { seen.emplace_back(resolved, json); }); }
    // Two entries: the first answer, plus the rejection sent by the responder that was dropped
    // without answering.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, std::string(R"("first")")));
    EXPECT_FALSE(seen[1].first);
    EXPECT_EQ(seen[1].second, R"("The command ended without an answer")");
}

TEST(ResponderTest, ATaskThatThrowsStillAnswers) {
    auto backend = std::make_shared<testing::FakePrintBackend>();
    backend->add_valid_printer("P");
    // Each print now throws inside the task, so the body never answers.
    backend->throw_on_print();
    std::promise<std::pair<bool, std::string>> promise;
    auto future = promise.get_future();
    {
        AsyncRuntime runtime;
        CommandTable table({backend}, runtime);
        // The Dispatcher is a temporary destroyed right after dispatch, and the answer still
        // arrives from the print task.
        Dispatcher(table.handler()).dispatch(CommandCall{"print_file",
                                               nlohmann::json{{"filePath", "a"}, {"printerName", "P"}, {"copies", 1}},
                                               Responder([&](bool resolved, std::string json) {
                                                   promise.set_value({resolved, json});
                                               })});
    }
    // The runtime and table have been destroyed by now, so the answer is ready and get() does not
    // block.
    const auto [resolved, json] = future.get();
    EXPECT_FALSE(resolved);
    // The thrown exception reaches the caller as the same rejection that a dropped Responder
    // sends.
    EXPECT_EQ(json, R"("The command ended without an answer")");
}

}  // namespace
}  // namespace corvanta
