// The print pipeline through real PowerShell 7 with the print fixture module: the print verb,
// the SumatraPDF stand-in, the queue, real downloads from a loopback server, and the
// print command run through the command table eight times at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "document_staging.hpp"
#include "fake_world.hpp"
#include "lib/command_table.hpp"
#include "loopback_server.hpp"
#include "platform/filesystem.hpp"
#include "powershell_print_backend.hpp"
#include "print_chain.hpp"
#include "print_requests.hpp"
#include "printer_enumeration.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPrinters =
    R"({"printers": [{"Name": "Office", "PrinterStatus": 0, "WorkOffline": false},
                     {"Name": "Back", "PrinterStatus": 0, "WorkOffline": true}, {"Name": "Front Desk"},
                     {"Name": "P1"}, {"Name": "P2"}, {"Name": "P3"}, {"Name": "P4"},
                     {"Name": "P5"}, {"Name": "P6"}, {"Name": "P7"}, {"Name": "P8"},
                     {"Name": "B\u00fcro"}, {"Name": "\u6253\u5370\u673a"}, {"Name": "Caf\u00e9 \u00e9tage 2"}],
        "queues": {"Office": [{"ID": 3, "JobStatus": "Printing"}]},
        "print": )";

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class PrintThroughPowerShell : public ::testing::Test {
protected:
    testing::TempDir scratch;
    fs::path fixture = scratch.path() / "printers.json";
    fs::path cwd = scratch.path() / "cwd";
    fs::path tmp = scratch.path() / "tmp";
    fs::path document = scratch.path() / "docs" / "O'Brien label.pdf";
    fs::path previous_cwd = fs::current_path();
    testing::ScopedEnv fixture_env{"CORVANTA_PRINT_FIXTURE", fixture.string()};
    testing::ScopedEnv tmp_env{"TMPDIR", tmp.string()};
    std::mutex mutex;
    std::vector<std::string> lines;
    std::optional<testing::ScopedPathPrepend> path_env;

    void SetUp() override {
        for (const auto& dir : {cwd, tmp, scratch.path() / "reader-bin"}) fs::create_directories(dir);
        scratch.write("docs/O'Brien label.pdf", "%PDF-1.7 local");
        // A SumatraPDF is found on PATH once a test puts one there; the search never looks in the
        // current directory.
        path_env.emplace(scratch.path() / "reader-bin");
        fs::current_path(cwd);
        set_print(R"({"verb": "succeed", "statuses": ["Spooling", "Printing"]})");
    }
    void TearDown() override { fs::current_path(previous_cwd); }

    void set_print(const std::string& print) { std::ofstream(fixture) << kPrinters << print << "}"; }
    // On PATH: the program's own folder (the tests' build folder) is not ours to fill.
    void install_sumatra() {
        fs::copy_file(testing::helper_program("corvanta-fake-print-app"), scratch.path() / "reader-bin" / "SumatraPDF.exe");
    }
    PrintEnvironment environment() {
        auto environment = PrintEnvironment::production();
        environment.progress = [this](std::string_view line) {
            const std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        return environment;
    }
    Result<std::string> print(const std::string& what, const std::string& printer = "Office", std::uint32_t copies = 1) {
        return print_document({what, printer, copies}, environment());
    }
    std::vector<std::string> printed() { return read_lines(fixture.string() + ".log"); }
    std::string doc() const { return document.string(); }
};

TEST_F(PrintThroughPowerShell, PrintVerbFollowedUntilTheJobLeaves) {
    EXPECT_EQ(print(doc()), "Successfully printed to Office");
    EXPECT_EQ(printed(), std::vector<std::string>{"verb\tOffice\t" + doc()});
    EXPECT_EQ(lines, (std::vector<std::string>{"Primary PrintTo succeeded.",
                                               "Detected new print job ID: 100. Monitoring status..."}));
    EXPECT_TRUE(fs::exists(document));  // a local document is never deleted
}

// The shell splits the verb's parameters at spaces; the quoted name reaches the handler whole.
TEST_F(PrintThroughPowerShell, PrintVerbKeepsANameWithSpaces) {
    EXPECT_EQ(print(doc(), "Front Desk"), "Successfully printed to Front Desk");
    EXPECT_EQ(printed(), std::vector<std::string>{"verb\tFront Desk\t" + doc()});
}

// Names outside ASCII come back whole from the listing and reach the print verb, also when
// PowerShell starts with a single-byte output encoding as Windows PowerShell 5.1 does.
TEST_F(PrintThroughPowerShell, PrinterChecksWithNamesOutsideAscii) {
    const std::string names[] = {"B\xC3\xBCro", "\xE6\x89\x93\xE5\x8D\xB0\xE6\x9C\xBA", "Caf\xC3\xA9 \xC3\xA9tage 2"};
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "single-byte output" : "UTF-8 output");
        testing::ScopedEnv encoding("CORVANTA_PS_LEGACY_OUTPUT", legacy ? std::optional<std::string>("1") : std::nullopt);
        auto listed = enumerate_printers();
        ASSERT_TRUE(listed.has_value()) << listed.error();
        std::vector<std::string> found;
        for (const auto& printer : *listed) found.push_back(printer.name);
        for (const auto& name : names) {
            EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
            EXPECT_EQ(print(doc(), name), "Successfully printed to " + name);
            EXPECT_EQ(printed().back(), "verb\t" + name + "\t" + doc());
        }
    }
}

TEST_F(PrintThroughPowerShell, VerbFailsAndSumatraPrintsAllCopies) {
    set_print(R"({"verb": "fail", "statuses": ["Printing"]})");
    install_sumatra();
    EXPECT_EQ(print(doc(), "Office", 3), "Successfully printed to Office");
    const std::string sumatra = platform::path_to_text(*platform::canonical_path(scratch.path() / "reader-bin/SumatraPDF.exe"));
    EXPECT_EQ(printed(), (std::vector<std::string>{"verb\tOffice\t" + doc(),
                                                   "sumatra\t-silent\t-print-to\tOffice\t-print-settings\t3x\t" + doc()}));
    EXPECT_EQ(lines.at(0), "Using Sumatra at: " + sumatra);
}

TEST_F(PrintThroughPowerShell, SumatraFailureEndsTheChainWithoutTheWebView) {
    set_print(R"({"verb": "fail"})");
    install_sumatra();
    testing::ScopedEnv exit_code("CORVANTA_FAKE_SUMATRA_EXIT", "1");
    EXPECT_EQ(print(doc()).error(), "Sumatra exited with status: exit code: 1 (SUMATRA stand-in: printing failed)");
    EXPECT_EQ(printed().size(), 2u);  // the verb and SumatraPDF
    for (const auto& line : lines) EXPECT_EQ(line.find("log line of the stand-in"), std::string::npos) << line;
}

// A real child that never exits, against a limit shortened to 2 s.
TEST_F(PrintThroughPowerShell, HangingSumatraIsTerminated) {
    set_print(R"({"verb": "fail"})");
    install_sumatra();
    testing::ScopedEnv delay("CORVANTA_FAKE_SUMATRA_DELAY_MS", "600000");
    auto environment = this->environment();
    environment.sumatra_limit = 2s;
    EXPECT_EQ(print_document({doc(), "Office", 1}, environment).error(), "Sumatra timed out after 2s");
    const auto pids = read_lines(fixture.string() + ".pids");
    ASSERT_EQ(pids.size(), 1u);
    // Terminated: gone, or a zombie that only waits to be reaped.
    std::string state;
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + pids[0] + "/stat");
        std::string all;
        std::getline(stat, all);
        state = all.empty() ? "gone" : all.substr(all.rfind(')') + 2, 1);
        if (state == "gone" || state == "Z") break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

// Without SumatraPDF the web view is the last route; a program without one says so.
TEST_F(PrintThroughPowerShell, NoSumatraMeansTheWebView) {
    set_print(R"({"verb": "fail", "statuses": ["Printing"]})");
    EXPECT_EQ(print(doc(), "Front Desk").error(), "Web view print is not available: this program has no web view");
    EXPECT_EQ(lines, std::vector<std::string>{"Sumatra executable not found in bundle or PATH; skipping Sumatra fallback"});
    EXPECT_EQ(printed().size(), 1u);  // the verb alone
}

// A reader that stays open after printing (as Acrobat does): Wait-Process gives up (after 1 s here,
// 30 s on Windows) with an error that does not stop the script, so PowerShell exits with 0 and the
// print counts as handed over, exactly as with Windows PowerShell.
TEST_F(PrintThroughPowerShell, VerbWhoseProgramNeverExitsCountsAsHandedOver) {
    set_print(R"({"verb": "hang", "waitTimeoutSec": 1, "statuses": ["Printing"]})");
    EXPECT_EQ(print(doc()), "Successfully printed to Office");
    EXPECT_EQ(lines.at(0), "Primary PrintTo succeeded.");
}

TEST_F(PrintThroughPowerShell, JobThatTurnsToAnError) {
    set_print(R"({"verb": "succeed", "statuses": ["Spooling", "Error, Printing"]})");
    EXPECT_EQ(print(doc()).error(), "Print job failed with status: Error, Printing");
}

TEST_F(PrintThroughPowerShell, PrinterChecks) {
    EXPECT_EQ(print(doc(), "Nowhere").error(), "Printer 'Nowhere' not found on this system.");
    EXPECT_EQ(print(doc(), "office").error(), "Printer 'office' not found on this system.");
    EXPECT_EQ(print(doc(), "Back").error(), "Printer 'Back' is currently offline (WorkOffline).");
    EXPECT_TRUE(printed().empty());
}

std::vector<fs::path> staging_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("sp_")) found.push_back(entry.path());
    }
    return found;
}

TEST_F(PrintThroughPowerShell, DownloadedDocumentDeletedWhateverTheOutcome) {
    testing::LoopbackServer server("%PDF-1.7 from the web");
    EXPECT_EQ(print(server.url("/doc.pdf")), "Successfully printed to Office");
    const auto verb = printed().at(0);
    const std::string staged = verb.substr(verb.rfind('\t') + 1);
    EXPECT_TRUE(fs::path(staged).filename().string().starts_with("sp_job_")) << staged;
    EXPECT_EQ(fs::path(staged).parent_path(), tmp);
    EXPECT_FALSE(fs::exists(staged));

    EXPECT_EQ(print(server.url("/doc.pdf"), "Back").error(), "Printer 'Back' is currently offline (WorkOffline).");
    EXPECT_TRUE(staging_files(tmp).empty());
}

// A login page answered with "200 OK": refused before the printer is even looked up.
TEST_F(PrintThroughPowerShell, DownloadOfAWebPageIsRefused) {
    testing::LoopbackServer server("%PDF");
    EXPECT_EQ(print(server.url("/login.pdf")).error(),
              "Download failed: the server sent a web page, not a document (its content begins with markup)");
    EXPECT_TRUE(printed().empty());
    EXPECT_TRUE(staging_files(tmp).empty());
}

// Another program prints to the same printer meanwhile: its job is neither followed nor touched.
TEST_F(PrintThroughPowerShell, JobsOfOtherProgramsAreNotOurs) {
    set_print(R"({"verb": "succeed", "statuses": ["Spooling", "Printing"], "foreignJob": "Quarterly report.xlsx"})");
    EXPECT_EQ(print(doc()), "Successfully printed to Office");
    EXPECT_EQ(lines, (std::vector<std::string>{"Primary PrintTo succeeded.",
                                               "Detected new print job ID: 101. Monitoring status..."}));
    EXPECT_EQ(printed(), std::vector<std::string>{"verb\tOffice\t" + doc()});  // nothing removed
}

// A job that does not start is removed at the limit (3 s here), with the reason; one whose status
// cannot be read is never taken for printed; one that prints is followed past the limit.
TEST_F(PrintThroughPowerShell, JobsThatDoNotStartAreRemoved) {
    const std::string paper_out = R"("PaperOut", "PaperOut", "PaperOut", "PaperOut", "PaperOut", "PaperOut")";
    struct Case {
        std::string print;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"verb": "succeed", "statuses": [)" + paper_out + ", " + paper_out + ", " + paper_out + "]}",
         "Print job 100 did not start within 3 s and was removed from the queue: PaperOut"},
        // The snapshot and the detection read; every read after them is refused with status 1.
        {R"({"verb": "succeed", "statuses": ["Spooling", "Printing"], "readsBeforeFailing": 2})",
         "Print job 100 did not start within 3 s and was removed from the queue: its status could not be read: "
         "Exception: Access was denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.print);
        fs::remove(fixture.string() + ".state.json");
        fs::remove(fixture.string() + ".log");
        set_print(c.print);
        auto environment = this->environment();
        environment.job_limits.start = 3s;
        EXPECT_EQ(print_document({doc(), "Office", 1}, environment).error(), c.expected);
        EXPECT_EQ(printed(), (std::vector<std::string>{"verb\tOffice\t" + doc(), "remove\tOffice\t100"}));
    }
}

TEST_F(PrintThroughPowerShell, JobsThatPrintAreFollowedPastTheLimit) {
    // Detection and four reads a second apart: the last one comes more than 2 s after detection.
    set_print(R"({"verb": "succeed", "statuses": ["Printing", "Printing", "Printing", "Printing", "Printing"], "pagesPrinted": 3})");
    auto environment = this->environment();
    environment.job_limits.start = 2s;
    environment.job_limits.progress_every = 1s;
    EXPECT_EQ(print_document({doc(), "Office", 1}, environment), "Successfully printed to Office");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Still printing job 100: 3 page(s) done"), lines.end());
    EXPECT_EQ(printed(), std::vector<std::string>{"verb\tOffice\t" + doc()});
}

TEST_F(PrintThroughPowerShell, DownloadThatFails) {
    testing::LoopbackServer server("%PDF");
    const auto result = print(server.url("/missing.pdf"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Download failed: ")) << result.error();
    // PowerShell 7 reports the server's own answer; Windows PowerShell names the status.
    EXPECT_NE(result.error().find("not here"), std::string::npos) << result.error();
    EXPECT_EQ(lines, std::vector<std::string>{result.error()});
    EXPECT_TRUE(printed().empty());
    for (const auto& entry : fs::directory_iterator(tmp)) {
        if (entry.path().filename().string().starts_with("sp_")) ADD_FAILURE() << "left behind: " << entry.path();
    }
}

// A redirect is never followed, not even to the same server: PowerShell cannot tell which address
// a redirect leads to, and a public one must not send the download into the local network.
TEST_F(PrintThroughPowerShell, DownloadRedirectIsNotFollowed) {
    testing::LoopbackServer server("%PDF");
    const std::string error = "Download failed: the server answered with a redirect (302), which is not followed";
    EXPECT_EQ(print(server.url("/redirect.pdf")).error(), error);
    EXPECT_EQ(lines, std::vector<std::string>{error});
    EXPECT_TRUE(printed().empty());
    for (const auto& entry : fs::directory_iterator(tmp)) {
        if (entry.path().filename().string().starts_with("sp_")) ADD_FAILURE() << "left behind: " << entry.path();
    }
}

// The download's own 30-second limit, in real time: the one slow test here.
TEST_F(PrintThroughPowerShell, DownloadFromAServerThatNeverAnswers) {
    testing::LoopbackServer server("%PDF");
    const auto result = print(server.url("/hang.pdf"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Download failed: ")) << result.error();
    EXPECT_TRUE(printed().empty());
}

// A server that trickles or never stops: the download ends at its limit (shortened here), the
// PowerShell run is killed, and nothing is left in the temporary folder. Each case gets limits that
// only the limit under test can reach, however slowly PowerShell starts on a loaded machine: the
// trickle (10 bytes a second, 100000 bytes in all) can never reach the size limit, and the endless
// body passes 1 MiB within moments of its first byte, long before its generous time limit.
TEST_F(PrintThroughPowerShell, DownloadsThatMustBeCutOff) {
    testing::LoopbackServer server("%PDF");
    struct Case {
        std::string path;
        std::chrono::seconds time;
        std::string error;
    };
    const Case cases[] = {
        {"/trickle.pdf", std::chrono::seconds(6), "Download failed: the transfer did not finish within 6 s"},
        {"/endless.pdf", std::chrono::seconds(600), "Download failed: the document is larger than 1 MiB"},
    };
    for (const auto& [path, time, error] : cases) {
        SCOPED_TRACE(path);
        lines.clear();
        auto environment = this->environment();
        environment.download_limits.time = time;
        environment.download_limits.max_bytes = 1u << 20;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(print_document({server.url(path), "Office", 1}, environment).error(), error);
        // The agent's own watch ended the run, not PowerShell's limit that stands behind it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, time + kDownloadBackstop);
        EXPECT_EQ(lines, std::vector<std::string>{error});
        // No staging file; a killed PowerShell leaves runtime files of its own, which are not ours.
        for (const auto& entry : fs::directory_iterator(tmp)) {
            if (entry.path().filename().string().starts_with("sp_")) ADD_FAILURE() << "left behind: " << entry.path();
        }
    }
    EXPECT_TRUE(printed().empty());
}

TEST_F(PrintThroughPowerShell, EightPdfPrintsAtOnceThroughTheCommandTable) {
    set_print(R"({"verb": "succeed", "statuses": ["Printing"]})");
    std::vector<std::future<std::pair<bool, std::string>>> answers;
    {
        AsyncRuntime runtime;
        const auto env = environment();
        CommandServices services{std::make_shared<PowerShellPrintBackend>(env)};
        services.temp_files = {env.temp_directory, env.new_id};
        services.progress = env.progress;
        CommandTable table(services, runtime);
        for (int n = 1; n <= 8; ++n) {
            auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
            answers.push_back(promise->get_future());
            CommandCall call{"print_pdf_bytes",
                             nlohmann::json{{"pdfBase64", "JVBERi0xLjcK"}, {"printerName", "P" + std::to_string(n)}, {"copies", 1u}},
                             Responder([promise](bool resolved, std::string json) { promise->set_value({resolved, json}); })};
            ASSERT_TRUE(table.handle(call));
        }
        for (int n = 1; n <= 8; ++n) {
            EXPECT_EQ(answers[n - 1].get(), std::make_pair(true, "\"Successfully printed to P" + std::to_string(n) + "\""));
        }
    }
    // The agent's own temporary files; PowerShell's runtime keeps files of its own in the same
    // folder, which are not the agent's to clean.
    for (const auto& entry : fs::directory_iterator(tmp)) {
        if (entry.path().filename().string().starts_with("sp_")) ADD_FAILURE() << "left behind: " << entry.path();
    }
    EXPECT_EQ(printed().size(), 8u);
}

}  // namespace
}  // namespace corvanta
