// The warm PowerShell host through real PowerShell 7 with the print fixture module: every script the
// agent sends gets the same answer from a host as from a PowerShell of its own; a host that dies or
// overstays; and how many PowerShell processes each command starts through corvanta-call.
#include <gtest/gtest.h>

#include <fstream>

#include "document_staging.hpp"
#include "job_monitor.hpp"
#include "loopback_server.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "powershell_host.hpp"
#include "print_chain.hpp"
#include "printer_enumeration.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPrinters = R"({"printers": [{"Name": "Office", "PrinterStatus": 0, "WorkOffline": false},
                                               {"Name": "B\u00fcro", "PrinterStatus": 11, "WorkOffline": false}],
    "queues": {"Office": [{"ID": 3, "DocumentName": "Report.pdf", "JobStatus": "Printing"},
                          {"ID": 4, "DocumentName": "Label.pdf", "JobStatus": "PaperOut"}]},
    "print": )";

class HostThroughPowerShell : public ::testing::Test {
protected:
    testing::TempDir scratch;
    fs::path fixture = scratch.path() / "printers.json";
    fs::path document = scratch.path() / "O'Brien label.pdf";
    testing::ScopedEnv fixture_env{"CORVANTA_PRINT_FIXTURE", fixture.string()};
    PowerShellPool pool{start_powershell_host, default_powershell_runner(), system_clock()};

    void SetUp() override {
        scratch.write("O'Brien label.pdf", "%PDF-1.7 local");
        set_print(R"({"verb": "succeed"})");
    }
    void set_print(const std::string& print, const std::string& printers = kPrinters) {
        std::ofstream(fixture, std::ios::trunc) << printers << print << "}";
    }
    // Every run starts from the fixture's queue.
    void reset_queue() { fs::remove(fixture.string() + ".state.json"); }
};

PowerShellOutput answer(Result<PowerShellOutput> run) {
    EXPECT_TRUE(run.has_value()) << run.error();
    return run ? *run : PowerShellOutput{};
}

void expect_same(const PowerShellOutput& host, const PowerShellOutput& own) {
    EXPECT_EQ(host.stdout_bytes, own.stdout_bytes);
    EXPECT_EQ(host.stderr_bytes, own.stderr_bytes);
    EXPECT_EQ(host.exit_code, own.exit_code);
    EXPECT_EQ(host.stopped, own.stopped);
}

// One host answers every script in turn; each answer is compared with a PowerShell of its own.
TEST_F(HostThroughPowerShell, EveryScriptAnswersAsAPowerShellOfItsOwn) {
    testing::LoopbackServer server("%PDF");
    const std::string staging = (scratch.path() / "sp_job_download.pdf").string();
    struct Case {
        std::string name;
        std::string print;  // the fixture's "print" object, or "broken" for a fixture that is not JSON
        std::string script;
        std::uint32_t exit_code;
    };
    const Case cases[] = {
        {"listing", R"({})", std::string(kListPrintersCommand), 0},
        {"listing that fails with error output", "broken", std::string(kListPrintersCommand), 0},
        {"job listing", R"({})", list_jobs_command("Office"), 0},
        {"job listing of an unknown printer", R"({})", list_jobs_command("Nowhere"), 0},
        {"removal", R"({})", remove_job_command("Office", 4), 0},
        {"removal denied", R"({"removeFails": true})", remove_job_command("Office", 4), 1},
        {"download", R"({})", download_command(server.url("/doc.pdf"), staging), 0},
        {"download 404", R"({})", download_command(server.url("/missing.pdf"), staging), 1},
        {"download redirect", R"({})", download_command(server.url("/redirect.pdf"), staging), 1},
        {"verb success", R"({"verb": "succeed", "statuses": []})", primary_print_script(document.string(), "Office"), 0},
        {"verb failure", R"({"verb": "fail"})", primary_print_script(document.string(), "Office"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.print == "broken") {
            std::ofstream(fixture, std::ios::trunc) << "{not json";
        } else {
            set_print(c.print);
        }
        reset_queue();
        fs::remove(staging);
        const PowerShellOutput own = answer(run_powershell(c.script, {300s}));
        reset_queue();
        fs::remove(staging);
        const PowerShellOutput host = answer(pool.run(c.script, {300s}));
        expect_same(host, own);
        EXPECT_EQ(host.exit_code, c.exit_code) << host.stderr_bytes;
    }
    EXPECT_EQ(pool.host_count(), 1u);
}

// The host ends in the middle of a job listing: the listing is answered by a PowerShell of its
// own, exactly as before, and the next question gets a new host.
TEST_F(HostThroughPowerShell, AHostKilledDuringARequest) {
    set_print(R"({"dieOnce": true})");
    const std::string listing = list_jobs_command("Office");
    const PowerShellOutput first = answer(pool.run(listing, {60s}));
    const PowerShellOutput own = answer(run_powershell(listing, {60s}));
    expect_same(first, own);
    EXPECT_EQ(first.exit_code, 0u);
    EXPECT_NE(first.stdout_bytes.find("\"ID\": 3"), std::string::npos) << first.stdout_bytes;
    expect_same(answer(pool.run(listing, {60s})), own);
    EXPECT_EQ(pool.host_count(), 1u);
}

// A request past its limit ends its host with today's text; the next request starts a new one.
TEST_F(HostThroughPowerShell, ARequestPastItsLimit) {
    ASSERT_EQ(answer(pool.run("'warm'", {60s})).stdout_bytes, "warm\n");
    const PowerShellOutput slow = answer(pool.run("Start-Sleep -Seconds 60", {2s}));
    EXPECT_EQ(slow.stopped, "PowerShell did not finish within 2 s");
    EXPECT_EQ(slow.exit_code, 1u);
    EXPECT_EQ(pool.host_count(), 0u);
    const PowerShellOutput next = answer(pool.run(list_jobs_command("Office"), {60s}));
    EXPECT_EQ(next.exit_code, 0u);
    EXPECT_NE(next.stdout_bytes.find("\"ID\": 4"), std::string::npos) << next.stdout_bytes;
}

// PowerShell starts per command, one corvanta-call process each, counted by the stand-in.
class StartsPerCommand : public ::testing::Test {
protected:
    testing::TempDir scratch;
    fs::path fixture = scratch.path() / "printers.json";
    fs::path starts = scratch.path() / "starts.txt";
    fs::path document = scratch.path() / "label.pdf";
    testing::ScopedEnv fixture_env{"CORVANTA_PRINT_FIXTURE", fixture.string()};
    testing::ScopedEnv starts_env{"CORVANTA_PS_STARTS", starts.string()};
    testing::ScopedEnv tmp_env{"TMPDIR", (scratch.path() / "tmp").string()};
    std::optional<testing::ScopedPathPrepend> reader_on_path;

    void SetUp() override {
        fs::create_directories(scratch.path() / "tmp");
        scratch.write("label.pdf", "%PDF-1.7 local");
    }
    void set_print(const std::string& print) { std::ofstream(fixture, std::ios::trunc) << kPrinters << print << "}"; }
    void install_sumatra() {
        fs::create_directories(scratch.path() / "reader-bin");
        fs::copy_file(testing::helper_program("corvanta-fake-print-app"), scratch.path() / "reader-bin" / "SumatraPDF.exe");
        reader_on_path.emplace(scratch.path() / "reader-bin");
    }
    // The answer (the last line; progress lines come before it) and the starts, in order ("host" or "command").
    std::pair<std::string, std::vector<std::string>> call(const std::vector<std::string>& args) {
        fs::remove(starts);
        auto run = platform::run_captured(platform::path_to_text(testing::helper_program("corvanta-call-powershell")), args);
        EXPECT_TRUE(run.has_value()) << run.error();
        std::string line = run ? run->stdout_bytes : "";
        while (!line.empty() && line.back() == '\n') line.pop_back();
        line.erase(0, line.rfind('\n') + 1);
        std::vector<std::string> kinds;
        std::ifstream in(starts);
        for (std::string kind; std::getline(in, kind);) kinds.push_back(kind);
        return {line, kinds};
    }
    std::string print_file(std::uint32_t copies, const std::string& options = "") {
        return R"({"filePath":")" + document.string() + R"(","printerName":"Office","copies":)" + std::to_string(copies) +
               (options.empty() ? "" : R"(,"options":)" + options) + "}";
    }
};

using Starts = std::vector<std::string>;

TEST_F(StartsPerCommand, ListingAndVerbRoute) {
    set_print(R"({"verb": "succeed", "statuses": ["Spooling", "Printing"]})");
    EXPECT_EQ(call({"list_printers_local"}),
              std::make_pair(std::string(R"([{"name":"Office","status":"Ready","is_default":false},{"name":"Büro","status":"Printing","is_default":false}])"),
                             Starts{"host"}));
    EXPECT_EQ(call({"print_file", print_file(1)}),
              std::make_pair(std::string(R"("Successfully printed to Office")"), Starts{"host", "command"}));
    EXPECT_EQ(call({"print_file", print_file(2)}),
              std::make_pair(std::string(R"("Successfully printed to Office")"), Starts{"host", "command", "command"}));
    EXPECT_EQ(call({"print_pdf_bytes", R"({"pdfBase64":"JVBERi0xLjcK","printerName":"Office","copies":1})"}),
              std::make_pair(std::string(R"("Successfully printed to Office")"), Starts{"host", "command"}));
}

TEST_F(StartsPerCommand, SumatraRouteWithOptions) {
    set_print(R"({"verb": "succeed", "statuses": ["Printing"]})");
    install_sumatra();
    EXPECT_EQ(call({"print_file", print_file(2, R"({"fit":"actual"})")}),
              std::make_pair(std::string(R"("Successfully printed to Office")"), Starts{"host"}));
}

// Removed at the limit (shortened to 2 s) with the usual text, all its questions in one host.
TEST_F(StartsPerCommand, AJobThatNeverStarts) {
    set_print(R"({"verb": "succeed", "statuses": ["PaperOut", "PaperOut", "PaperOut", "PaperOut", "PaperOut", "PaperOut", "PaperOut"]})");
    testing::ScopedEnv limit("CORVANTA_TEST_JOB_START_S", "2");
    EXPECT_EQ(call({"print_file", print_file(1)}),
              std::make_pair(std::string(R"("Print job 100 did not start within 2 s and was removed from the queue: PaperOut")"),
                             Starts{"host", "command"}));
}

// The escape hatch: every script in a PowerShell of its own, as before.
TEST_F(StartsPerCommand, HostSwitchedOff) {
    set_print(R"({"verb": "succeed", "statuses": ["Printing"]})");
    testing::ScopedEnv off("CORVANTA_POWERSHELL_HOST", "off");
    const auto [line, kinds] = call({"print_file", print_file(1)});
    EXPECT_EQ(line, R"("Successfully printed to Office")");
    EXPECT_GE(kinds.size(), 3u);  // at least the listing, the job snapshot and the verb
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "host"), 0);
}

}  // namespace
}  // namespace corvanta
