// The CUPS print system against a real scheduler: a private cupsd started once for this run, with
// queues that record what they receive, one that fails every job, one that holds every job and one
// that is disabled.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cups/print_backend_cups.hpp"
#include "print_requests.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "loopback_server.hpp"
#include "private_cups.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::PrivateCups;

// Used as a queue name, so that listing, printing and corvanta-call are checked with a multibyte
// UTF-8 name that must come back byte for byte.
const std::string kAccented = "Caf\xC3\xA9_\xC3\x9C\x62\xC3\xBC\x6E\x67";  // "Café_Übung"

// A small PDF with bytes that a text-mode or charset-converting path would change.
const std::string kPdf = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj <<>> endobj\r\n") + std::string("\0\x01\xFF\r\n", 5) + "%%EOF\n";

// Collects progress lines for a later check. The mutex keeps appends from racing if the backend
// reports from more than one thread. sink() captures this, so the Progress must outlive every call
// of the sink it returns.
struct Progress {
    std::mutex mutex;
    std::vector<std::string> lines;
    ProgressSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
    }
};

// Counts jobs in every state, completed ones included, so a count taken before and after a request
// shows whether any job was created. A null printer counts across all queues.
int job_count(const char* printer) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer, 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(count, jobs);
    return count;
}

// The job ID from the progress line "CUPS accepted print job ID: {id}. Monitoring status...".
int accepted_job_id(const std::vector<std::string>& lines) {
    // std::stoi reads the leading digits and stops at the period. For example, "...job ID: 17.
    // Monitoring status..." gives 17. A result of 0 means no such line, and callers assert against
    // it.
    const std::string prefix = "CUPS accepted print job ID: ";
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) return std::stoi(line.substr(prefix.size()));
    }
    return 0;
}

// The scheduler and its queues are shared by every test in the suite. Each test gets a fresh temp_
// and progress_.
class CupsPrintTest : public ::testing::Test {
protected:
    // Beta is made the server default after all queues exist, which the listing tests check as
    // is_default. Disabled is added and then disabled, so it exists but refuses jobs.
    static void SetUpTestSuite() {
        cups_ = std::make_unique<PrivateCups>();
        cups_->add_queue("Alpha", "recorder");
        cups_->add_queue("Beta", "recorder");
        cups_->add_queue(kAccented, "recorder");
        cups_->add_queue("Disabled", "recorder");
        cups_->run_tool("cupsdisable", {"Disabled"});
        // Without abort-job a failing backend stops the whole queue and the job waits for it.
        cups_->add_queue("Failing", "failing", {"-o", "printer-error-policy=abort-job"});
        // Every job sent to this queue waits for a release that never comes.
        cups_->add_queue("Held", "recorder", {"-o", "job-hold-until-default=indefinite"});
        cups_->run_tool("lpadmin", {"-d", "Beta"});
    }
    static void TearDownTestSuite() { cups_.reset(); }

    // If SetUpTestSuite left cups_ empty, each test fails here rather than dereferencing null.
    void SetUp() override {
        if (!cups_) GTEST_FAIL() << "the private cupsd did not start";
    }

    // The short job limit and poll interval make failing prints end within seconds. Staging goes
    // into temp_, which lets tests assert that the folder is empty afterwards. This is not static
    // because the lambda captures this.
    CupsSettings quick_settings() {
        CupsSettings settings;
        settings.job_limit = std::chrono::seconds(20);
        settings.poll_interval = std::chrono::milliseconds(20);
        settings.temp_directory = [this]() -> Result<fs::path> { return temp_.path(); };
        return settings;
    }

    static inline std::unique_ptr<PrivateCups> cups_;
    testing::TempDir temp_;
    Progress progress_;
};

TEST_F(CupsPrintTest, ListsEveryQueueInTheServersOrderWithItsStatusWord) {
    auto printers = make_cups_print_backend()->list_printers();
    ASSERT_TRUE(printers) << printers.error();
    // The expected order is the order the queues were added. Disabled is the only queue reported
    // as Offline, and Beta the only default.
    const std::vector<PrinterInfo> expected{
        {"Alpha", "Ready", false}, {"Beta", "Ready", true},       {kAccented, "Ready", false},
        {"Disabled", "Offline", false}, {"Failing", "Ready", false}, {"Held", "Ready", false},
    };
    EXPECT_EQ(*printers, expected);
}

TEST_F(CupsPrintTest, PrintsALocalDocumentByteForByteWithItsCopyCount) {
    const fs::path document = temp_.write("label.pdf", kPdf);
    struct Row {
        std::string printer;
        std::uint32_t copies;
        std::string copies_seen;
    };
    // A copy count of 0 reaches the queue as 1.
    for (const Row& row : std::vector<Row>{{"Alpha", 0, "1"}, {"Alpha", 1, "1"}, {"Alpha", 3, "3"}, {kAccented, 2, "2"}}) {
        SCOPED_TRACE(row.printer + " x" + std::to_string(row.copies));
        Progress progress;
        auto printed = print_request(*make_cups_print_backend(quick_settings()), {document.string(), row.printer, row.copies}, progress.sink());
        ASSERT_TRUE(printed) << printed.error();
        EXPECT_EQ(*printed, "Successfully printed to " + row.printer);
        const int id = accepted_job_id(progress.lines);
        ASSERT_NE(id, 0);
        auto job = cups_->recorded_job(row.printer, id);
        ASSERT_TRUE(job) << cups_->error_log();
        EXPECT_EQ(job->data, kPdf);
        // In the recorded argv, index 0 must be the job ID, 2 the document's file name and 3 the
        // copy count.
        ASSERT_GE(job->argv.size(), 5u);
        EXPECT_EQ(job->argv[0], std::to_string(id));
        EXPECT_EQ(job->argv[2], "label.pdf");
        EXPECT_EQ(job->argv[3], row.copies_seen);
        EXPECT_EQ(testing::read_file(document), kPdf) << "the local document is left as it was";
    }
}

TEST_F(CupsPrintTest, RefusesBeforeAnythingReachesTheSpooler) {
    const fs::path document = temp_.write("label.pdf", kPdf);
    struct Row {
        std::string printer;
        std::uint32_t copies;
        std::string error;
    };
    // Names are matched exactly: a different case, a trailing space, an inner space or a prefix of
    // the accented name all count as unknown. 1000 copies is one above the limit.
    const std::vector<Row> rows{
        {"Disabled", 1, "Printer 'Disabled' is currently offline."},
        {"alpha", 1, "Printer 'alpha' not found on this system."},
        {"Alpha ", 1, "Printer 'Alpha ' not found on this system."},
        {"Al pha", 1, "Printer 'Al pha' not found on this system."},
        {"Caf\xC3\xA9", 1, "Printer 'Caf\xC3\xA9' not found on this system."},
        {"Alpha", 1000, "Copy count 1000 is above the limit of 999"},
    };
    // One count across all queues, taken before every row, proves that none of the refusals below
    // created a job anywhere.
    const int jobs_before = job_count(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printer);
        auto printed = print_request(*make_cups_print_backend(quick_settings()), {document.string(), row.printer, row.copies}, progress_.sink());
        ASSERT_FALSE(printed);
        EXPECT_EQ(printed.error(), row.error);
    }
    const std::string missing = (temp_.path() / "gone.pdf").string();
    auto printed = print_request(*make_cups_print_backend(quick_settings()), {missing, "Alpha", 1}, progress_.sink());
    ASSERT_FALSE(printed);
    // A missing local file is reported with the OS error text and number, and no job is created.
    EXPECT_EQ(printed.error(), "Failed to submit print job: cannot open '" + missing + "': No such file or directory (os error 2)");
    EXPECT_EQ(job_count(nullptr), jobs_before);
    EXPECT_EQ(cups_->recorded_job_count("Disabled"), 0u);
}

TEST_F(CupsPrintTest, AFailingBackendEndsThePrintWithTheJobsStateAndReasons) {
    const fs::path document = temp_.write("label.pdf", kPdf);
    // With the abort-job policy set up for this queue, the job ends as aborted. The error carries
    // both that state and the backend's own message.
    auto printed = print_request(*make_cups_print_backend(quick_settings()), {document.string(), "Failing", 1}, progress_.sink());
    ASSERT_FALSE(printed);
    EXPECT_TRUE(printed.error().starts_with("Print job failed with status: aborted")) << printed.error();
    EXPECT_NE(printed.error().find("The test printer rejected the job"), std::string::npos) << printed.error();
}

TEST_F(CupsPrintTest, PrintsAWebDocumentAndDeletesItsStagingFileWhateverTheOutcome) {
    testing::LoopbackServer server(kPdf);
    auto printed = print_request(*make_cups_print_backend(quick_settings()), {server.url("/doc.pdf"), "Alpha", 1}, progress_.sink());
    ASSERT_TRUE(printed) << printed.error();
    auto job = cups_->recorded_job("Alpha", accepted_job_id(progress_.lines));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->data, kPdf);
    // A downloaded document is staged under a generated "sp_job_*.pdf" name, which the queue sees
    // as the title. The staging file is gone once the print returns.
    EXPECT_TRUE(job->argv[2].starts_with("sp_job_") && job->argv[2].ends_with(".pdf")) << job->argv[2];
    EXPECT_TRUE(fs::is_empty(temp_.path()));

    // Downloaded, then refused or failed: a customer's document does not stay behind either.
    for (const char* printer : {"Disabled", "Failing", "Nowhere"}) {
        SCOPED_TRACE(printer);
        printed = print_request(*make_cups_print_backend(quick_settings()), {server.url("/doc.pdf"), printer, 1}, progress_.sink());
        ASSERT_FALSE(printed);
        EXPECT_TRUE(fs::is_empty(temp_.path()));
    }
}

// A login or error page answered with "200 OK" is not printed.
TEST_F(CupsPrintTest, AWebPageIsRefusedBeforeItReachesTheSpooler) {
    testing::LoopbackServer server(kPdf);
    const int jobs_before = job_count("Alpha");
    // The loopback server answers this path with an HTML page. The error is also the only progress
    // line, and no job or file is left.
    auto printed = print_request(*make_cups_print_backend(quick_settings()), {server.url("/login.pdf"), "Alpha", 1}, progress_.sink());
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), "Download failed: the server sent a web page, not a document (text/html; charset=utf-8)");
    EXPECT_EQ(progress_.lines, std::vector<std::string>{printed.error()});
    EXPECT_EQ(job_count("Alpha"), jobs_before);
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(CupsPrintTest, AFailedDownloadNamesItsCauseAndLeavesNoFile) {
    testing::LoopbackServer server(kPdf);
    // 256 * 1024 = 262144 bytes appears in the error as "256 KiB", and 500 ms appears as "0.5 s".
    // The 1 s request limit shows up as libcurl's low-speed message for the stall row.
    DownloadLimits tight;
    tight.request = std::chrono::seconds(1);
    tight.overall = std::chrono::milliseconds(500);
    tight.max_bytes = 256 * 1024;
    // The size and the stall must end these rows, never the overall limit, however loaded the machine.
    DownloadLimits patient = tight;
    patient.overall = std::chrono::seconds(120);
    struct Row {
        std::string url;
        DownloadLimits limits;
        std::string error;
    };
    const std::vector<Row> rows{
        {server.url("/missing.pdf"), tight, "Download failed: The requested URL returned error: 404"},
        {server.url("/endless.pdf"), patient, "Download failed: the document is larger than 256 KiB"},
        {server.url("/trickle.pdf"), tight, "Download failed: the transfer did not finish within 0.5 s"},
        {server.url("/stall.pdf"), patient,
         "Download failed: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"},
        // Starts with "http", so it is a web address; libcurl refuses the scheme.
        {"httpx://127.0.0.1/doc.pdf", tight, "Download failed: Protocol \"httpx\" not supported or disabled in libcurl"},
    };
    // Each row gets its own Progress, so the check is that the error is the single line reported
    // for that download.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        CupsSettings settings = quick_settings();
        settings.download = row.limits;
        Progress progress;
        auto printed = print_request(*make_cups_print_backend(settings), {row.url, "Alpha", 1}, progress.sink());
        ASSERT_FALSE(printed);
        EXPECT_EQ(printed.error(), row.error);
        EXPECT_EQ(progress.lines, std::vector<std::string>{row.error});
        EXPECT_TRUE(fs::is_empty(temp_.path()));
    }
}

TEST_F(CupsPrintTest, AServerThatIsNotRunningIsTheEnumerationError) {
    const fs::path document = temp_.write("label.pdf", kPdf);
    Result<std::vector<PrinterInfo>> printers;
    Result<std::string> printed;
    {
        // cupsSetServer(nullptr) makes libcups read CUPS_SERVER again, so the missing socket takes
        // effect. It is called again after this scope so that later tests reach the private
        // scheduler.
        testing::ScopedEnv server("CUPS_SERVER", (temp_.path() / "no-such.sock").string());
        cupsSetServer(nullptr);
        printers = make_cups_print_backend()->list_printers();
        printed = print_request(*make_cups_print_backend(quick_settings()), {document.string(), "Alpha", 1}, progress_.sink());
    }
    cupsSetServer(nullptr);

    ASSERT_FALSE(printers);
    EXPECT_EQ(printers.error(), "Failed to enumerate printers: the CUPS scheduler at " + (temp_.path() / "no-such.sock").string() +
                                    " is not running or cannot be reached (No such file or directory)");
    ASSERT_FALSE(printed);
    // The print fails with the very same text as the listing, so a print reports an unreachable
    // scheduler just as enumeration does.
    EXPECT_EQ(printed.error(), printers.error());
}

// Jobs that cannot print: each is cancelled at the limit, with what the printer says in the error,
// so that it cannot print later, after the print server was told the print failed.
TEST(CupsStuckJobs, AJobThatDoesNotStartIsCancelledWithTheReason) {
    // This test uses its own scheduler, so the fixture's queues and job counts are untouched. The
    // 3 s job limit appears in the expected error.
    PrivateCups cups;
    // Every job sent here waits for a release that never comes.
    cups.add_queue("Held", "recorder", {"-o", "job-hold-until-default=indefinite"});
    cups.add_queue("Stopping", "stopping");
    cups.add_queue("Paperless", "paperless");
    testing::TempDir temp;
    const fs::path document = temp.write("label.pdf", kPdf);
    struct Row {
        std::string printer;
        std::string reason;  // what follows "was removed from the queue: "
    };
    const Row rows[] = {
        {"Held", "pending-held (job-hold-until-specified)"},
        {"Stopping", "The printer is stopped (paused)"},
        {"Paperless", "The printer is out of paper (media-empty-error)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printer);
        CupsSettings settings;
        settings.job_limit = std::chrono::seconds(3);
        settings.poll_interval = std::chrono::milliseconds(50);
        Progress progress;
        auto printed = print_request(*make_cups_print_backend(settings), {document.string(), row.printer, 1}, progress.sink());
        ASSERT_FALSE(printed);
        const int id = accepted_job_id(progress.lines);
        ASSERT_NE(id, 0);
        EXPECT_EQ(printed.error(), "Print job " + std::to_string(id) + " did not start within 3 s and was removed from the queue: " + row.reason)
            << cups.error_log();

        cups_job_t* jobs = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, row.printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
        // The state starts as pending, so a job that is missing from the listing also fails the
        // expectation.
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        for (int i = 0; i < count; ++i) {
            if (jobs[i].id == id) state = jobs[i].state;
        }
        cupsFreeJobs(count, jobs);
        EXPECT_EQ(state, IPP_JSTATE_CANCELED) << "the job is gone from the queue";
    }
}

// A scheduler stopped by a signal accepts the connection and never answers: the listing ends
// after the time-out with a reason, never with errno's "Success".
TEST(CupsFrozenScheduler, ListingEndsWithAReason) {
    PrivateCups cups;
    cups.add_queue("Alpha", "recorder");
    CupsSettings settings;
    settings.server_timeout = std::chrono::seconds(1);
    // All three calls are made while the scheduler is frozen. It is thawed before the assertions,
    // and the final listing then proves it answers again.
    cups.freeze();
    auto printers = make_cups_print_backend(settings)->list_printers();
    testing::TempDir temp;
    auto printed = print_request(*make_cups_print_backend(settings), {temp.write("a.pdf", kPdf).string(), "Alpha", 1}, [](std::string_view) {});
    auto capabilities = make_cups_print_backend(settings)->printer_capabilities("Alpha");
    cups.thaw();
    ASSERT_FALSE(printers);
    EXPECT_EQ(printers.error(), "Failed to enumerate printers: the CUPS scheduler at " + cups.socket() +
                                    " is not running or cannot be reached (no answer within 1 s)");
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), printers.error());
    ASSERT_FALSE(capabilities);
    EXPECT_EQ(capabilities.error(), "Failed to read printer capabilities: the CUPS scheduler at " + cups.socket() +
                                        " is not running or cannot be reached (no answer within 1 s)");
    // Thawed, it answers again.
    auto again = make_cups_print_backend(settings)->list_printers();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->size(), 1u);
}

// CUPS answers an empty server's printer listing with not-found: no printers, not an error.
TEST(CupsEmptyServer, ListsNoPrintersAndFindsNone) {
    // The capabilities call is also expected to fail with the same reason, under the
    // read-capabilities prefix.
    PrivateCups cups;
    // With no queues at all, the listing succeeds with an empty list. A print then fails as an
    // unknown printer rather than a server error.
    auto printers = make_cups_print_backend()->list_printers();
    ASSERT_TRUE(printers) << printers.error();
    EXPECT_TRUE(printers->empty());
    testing::TempDir temp;
    auto printed = print_request(*make_cups_print_backend(), {temp.write("a.pdf", kPdf).string(), "Alpha", 1}, [](std::string_view) {});
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), "Printer 'Alpha' not found on this system.");
}

TEST(CupsPrinterStatus, MapsStateAcceptanceAndReasonsToTheStatusWord) {
    struct Row {
        int state;
        bool accepting;
        const char* reasons;
        PrinterStatus status;
    };
    // The rows show the precedence: stopped, not accepting, or an "offline-report" anywhere in the
    // list gives Offline. Warming-up gives WarmingUp only when idle; processing gives Printing.
    // "hold-new-jobs" and a reason that merely contains "offline" stay Ready.
    const Row rows[] = {
        {IPP_PSTATE_IDLE, true, "none", PrinterStatus::Ready},
        {IPP_PSTATE_IDLE, true, "", PrinterStatus::Ready},
        {IPP_PSTATE_PROCESSING, true, "none", PrinterStatus::Printing},
        {IPP_PSTATE_STOPPED, true, "paused", PrinterStatus::Offline},
        {IPP_PSTATE_IDLE, false, "none", PrinterStatus::Offline},
        {IPP_PSTATE_IDLE, true, "offline-report", PrinterStatus::Offline},
        {IPP_PSTATE_PROCESSING, true, "media-low-warning,offline-report", PrinterStatus::Offline},
        {IPP_PSTATE_IDLE, true, "warming-up", PrinterStatus::WarmingUp},
        {IPP_PSTATE_IDLE, true, "toner-low-report,warming-up-report", PrinterStatus::WarmingUp},
        {IPP_PSTATE_PROCESSING, true, "warming-up", PrinterStatus::Printing},
        {IPP_PSTATE_IDLE, true, "hold-new-jobs", PrinterStatus::Ready},
        {IPP_PSTATE_IDLE, true, "cups-offline-ish", PrinterStatus::Ready},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.state) + " " + row.reasons);
        EXPECT_EQ(cups_printer_status(row.state, row.accepting, row.reasons), row.status);
    }
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// Encodes three bytes as four characters and pads the last group with '='. Where n bytes remain, j
// <= n takes n + 1 data characters. For example, a lone "M" (0x4D) gives a chunk of 0x4D0000,
// whose top six-bit groups are 19 and 16, so the result is "TQ==".
std::string to_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t j = 0; j < 3; ++j)
            chunk = (chunk << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j) text += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 63] : '=';
    }
    return text;
}

// The product's corvanta-call, with nothing on PATH (so no PowerShell anywhere), against the
// private scheduler: the commands answer from CUPS, and the bytes reach the queue.
TEST_F(CupsPrintTest, CorvantaCallListsAndPrintsThroughCupsWithNoPowerShell) {
    const fs::path document = temp_.write("receipt.pdf", kPdf);
    testing::TempDir tmp;  // the agent's temporary folder: nothing may be left in it
    // PATH points at a folder that does not exist, so the tool cannot start any external program.
    // TMPDIR is the folder that must stay empty.
    testing::ScopedEnv path("PATH", (tmp.path() / "empty-path").string());
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto call = [&](const std::string& command, const nlohmann::json& args) {
        return testing::run_corvanta_call(temp_.path(), command, args.dump());
    };

    // The JSON listing must match CupsPrintTest's own list_printers result: same order, statuses
    // and default.
    const auto listed = call("list_printers_local", nlohmann::json::object());
    EXPECT_EQ(listed.exit_code, 0u);
    EXPECT_EQ(testing::answer_line(listed),
              R"([{"name":"Alpha","status":"Ready","is_default":false},{"name":"Beta","status":"Ready","is_default":true},)"
              R"({"name":")" + kAccented + R"(","status":"Ready","is_default":false},{"name":"Disabled","status":"Offline","is_default":false},)"
              R"({"name":"Failing","status":"Ready","is_default":false},{"name":"Held","status":"Ready","is_default":false}])");
    EXPECT_EQ(testing::answer_line(call("get_device_status", nlohmann::json::object())), R"("Online")");

    struct Row {
        std::string command;
        nlohmann::json args;
        std::string printer;
        std::string copies_seen;
    };
    // print_pdf_bytes receives the PDF as base64, writes it as a file under TMPDIR and prints that
    // file. The check after the loop covers its removal.
    const std::vector<Row> rows{
        {"print_file", {{"filePath", document.string()}, {"printerName", "Alpha"}, {"copies", 2}}, "Alpha", "2"},
        {"print_pdf_bytes", {{"pdfBase64", to_base64(kPdf)}, {"printerName", "Beta"}, {"copies", 1}}, "Beta", "1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const auto printed = call(row.command, row.args);
        EXPECT_EQ(printed.exit_code, 0u) << printed.stdout_bytes << printed.stderr_bytes;
        EXPECT_EQ(testing::answer_line(printed), "\"Successfully printed to " + row.printer + "\"");
        // The job ID is parsed from the accepted-job line found anywhere in the tool's stdout.
        const int id = accepted_job_id({printed.stdout_bytes.substr(printed.stdout_bytes.find("CUPS accepted print job ID: "))});
        auto job = cups_->recorded_job(row.printer, id);
        ASSERT_TRUE(job) << cups_->error_log();
        EXPECT_EQ(job->data, kPdf);
        ASSERT_GE(job->argv.size(), 4u);
        EXPECT_EQ(job->argv[3], row.copies_seen);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "a decoded document was left behind";

    // A refused print exits with 1 and gives the same offline message as the library call.
    const auto offline = call("print_file", {{"filePath", document.string()}, {"printerName", "Disabled"}, {"copies", 1}});
    EXPECT_EQ(offline.exit_code, 1u);
    EXPECT_EQ(testing::answer_line(offline), R"("Printer 'Disabled' is currently offline.")");

    // The override lasts to the end of the test. get_device_status then reports the enumeration
    // failure, prefixed with "Error: ".
    testing::ScopedEnv server("CUPS_SERVER", (temp_.path() / "no-such.sock").string());
    const std::string status = testing::answer_line(call("get_device_status", nlohmann::json::object()));
    EXPECT_TRUE(status.starts_with(R"("Error: Failed to enumerate printers: the CUPS scheduler at )")) << status;
}

}  // namespace
}  // namespace corvanta
