// Print options and printer capabilities of the CUPS print system against a private cupsd with
// queues described by PPDs of our own (tests/cups/fixtures): an office printer with A4, Letter, a
// 4x6 in label, custom sizes, two trays, duplex and colour, and a one-sided monochrome printer.
// Both PPDs are filterless, so each queue's backend receives the PDF unchanged together with the
// job's options (argv[5]), where the scheduler also writes the driver options it mapped them to.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cups/print_backend_cups.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "pdf_maker.hpp"
#include "print_requests.hpp"
#include "private_cups.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::PrivateCups;

const std::string kPdf = testing::pdf_with_pages(10);
const fs::path kFixtures = CORVANTA_CUPS_FIXTURES;

// The job ID from the progress line "CUPS accepted print job ID: {id}. Monitoring status...".
int accepted_job_id(const std::vector<std::string>& lines) {
    const std::string prefix = "CUPS accepted print job ID: ";
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) return std::stoi(line.substr(prefix.size()));
    }
    return 0;
}

// The backend's options argument, "name=value name=value ...", as a map.
std::map<std::string, std::string> option_map(const std::string& text) {
    std::map<std::string, std::string> options;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        options[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
    }
    return options;
}

PrintOptions options_from(const char* json_text) {
    const nlohmann::json json = nlohmann::json::parse(json_text);
    auto options = parse_print_options(&json);
    if (!options) ADD_FAILURE() << options.error();
    return options ? *options : PrintOptions{};
}

class CupsOptionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cups_ = std::make_unique<PrivateCups>();
        cups_->add_queue("Office", "recorder", {"-P", (kFixtures / "office-label.ppd").string()});
        cups_->add_queue("Simplex", "recorder", {"-P", (kFixtures / "simplex-mono.ppd").string()});
        cups_->add_queue("Raw", "recorder");
    }
    static void TearDownTestSuite() { cups_.reset(); }

    void SetUp() override {
        if (!cups_) GTEST_FAIL() << "the private cupsd did not start";
    }

    static CupsSettings quick_settings() {
        CupsSettings settings;
        settings.job_limit = std::chrono::seconds(20);
        settings.poll_interval = std::chrono::milliseconds(20);
        return settings;
    }

    // Prints the document with `options` and returns what the backend received as options;
    // nullopt (with a failure) when the print failed.
    std::optional<std::map<std::string, std::string>> print_with(const std::string& printer, const PrintOptions& options) {
        std::vector<std::string> lines;
        auto printed = print_request(*make_cups_print_backend(quick_settings()), {document_.string(), printer, 1, options},
                                     [&](std::string_view line) { lines.emplace_back(line); });
        if (!printed) {
            ADD_FAILURE() << printed.error();
            return std::nullopt;
        }
        auto job = cups_->recorded_job(printer, accepted_job_id(lines));
        if (!job || job->argv.size() < 5) {
            ADD_FAILURE() << "no job recorded: " << cups_->error_log();
            return std::nullopt;
        }
        EXPECT_EQ(job->data, kPdf);
        return option_map(job->argv[4]);
    }

    static inline std::unique_ptr<PrivateCups> cups_;
    testing::TempDir temp_;
    fs::path document_ = temp_.write("invoice.pdf", kPdf);
};

// Each option reaches the job as its IPP attribute, and the scheduler maps it to the driver's
// option where the PPD has one (PageSize, Duplex, ColorModel, InputSlot): the proof that CUPS
// understood the value and did not merely carry it along.
TEST_F(CupsOptionsTest, EachOptionReachesTheJobAsItsAttribute) {
    struct Row {
        const char* options;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Row> rows{
        {R"({"paper": "A4"})", {{"media", "iso_a4_210x297mm"}, {"PageSize", "A4"}}},
        {R"({"paper": "Letter"})", {{"media", "na_letter_8.5x11in"}, {"PageSize", "Letter"}}},
        {R"({"paper": "4x6"})", {{"media", "na_index-4x6_4x6in"}, {"PageSize", "4x6"}}},
        // 100 x 150 mm is 283.46 x 425.2 points: the driver's custom size, not a listed one.
        {R"({"paper": {"widthMm": 100, "heightMm": 150}})", {{"media", "custom_100x150mm_100x150mm"}, {"PageSize", "Custom.283x425"}}},
        {R"({"orientation": "portrait"})", {{"orientation-requested", "3"}}},
        {R"({"orientation": "landscape"})", {{"orientation-requested", "4"}}},
        {R"({"fit": "fit"})", {{"print-scaling", "fit"}}},
        {R"({"fit": "shrink"})", {{"print-scaling", "auto-fit"}}},
        {R"({"fit": "actual"})", {{"print-scaling", "none"}}},
        {R"({"duplex": "one-sided"})", {{"sides", "one-sided"}, {"Duplex", "None"}}},
        {R"({"duplex": "long-edge"})", {{"sides", "two-sided-long-edge"}, {"Duplex", "DuplexNoTumble"}}},
        {R"({"duplex": "short-edge"})", {{"sides", "two-sided-short-edge"}, {"Duplex", "DuplexTumble"}}},
        // Ranges are held to the document's 10 pages.
        {R"({"pages": "1-3,5,8-"})", {{"page-ranges", "1-3,5,8-10"}}},
        {R"({"color": "monochrome"})", {{"print-color-mode", "monochrome"}, {"ColorModel", "Gray"}}},
        {R"({"color": "color"})", {{"print-color-mode", "color"}}},
        {R"({"tray": "tray-2"})", {{"InputSlot", "Tray2"}}},
        {R"({"paper": "Letter", "tray": "tray-1"})", {{"InputSlot", "Tray1"}, {"PageSize", "Letter"}}},
        {R"({"paper": "4x6", "orientation": "landscape", "fit": "actual", "duplex": "long-edge", "pages": "2",
            "color": "monochrome", "tray": "tray-2"})",
         {{"PageSize", "4x6"}, {"orientation-requested", "4"}, {"print-scaling", "none"}, {"sides", "two-sided-long-edge"},
          {"Duplex", "DuplexNoTumble"}, {"page-ranges", "2"}, {"print-color-mode", "monochrome"}, {"ColorModel", "Gray"},
          {"InputSlot", "Tray2"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        auto received = print_with("Office", options_from(row.options));
        if (!received) continue;
        for (const auto& [name, value] : row.expected) {
            const auto found = received->find(name);
            ASSERT_NE(found, received->end()) << name << " is missing";
            EXPECT_EQ(found->second, value) << name;
        }
    }
}

// No options, null or {}: the job carries nothing the agent did not send before, and the queue's
// own defaults apply (`lp` would add the destination's print-color-mode; the agent never did).
TEST_F(CupsOptionsTest, WithoutOptionsTheJobCarriesNoneOfThem) {
    for (const char* options : {"null", "{}"}) {
        SCOPED_TRACE(options);
        auto received = print_with("Office", options_from(options));
        if (!received) continue;
        for (const char* name : {"media", "media-col", "media-source", "orientation-requested", "print-scaling", "sides",
                                 "page-ranges", "print-color-mode", "PageSize", "InputSlot", "Duplex", "ColorModel"}) {
            EXPECT_EQ(received->count(name), 0u) << name;
        }
    }
}

// What a queue cannot do is refused before a job exists, naming what the queue offers.
TEST_F(CupsOptionsTest, WhatTheQueueCannotDoIsRefusedWithWhatItOffers) {
    struct Row {
        std::string printer;
        const char* options;
        std::string error;
    };
    const std::vector<Row> rows{
        {"Simplex", R"({"duplex": "long-edge"})", "Printer 'Simplex' cannot print duplex long-edge (it offers: one-sided)"},
        {"Simplex", R"({"color": "color"})", "Printer 'Simplex' cannot print color color (it offers: monochrome)"},
        {"Simplex", R"({"paper": "A4"})", "Printer 'Simplex' cannot print paper A4 (it offers: \"Letter\")"},
        {"Simplex", R"({"tray": "tray-1"})", "Printer 'Simplex' cannot print tray tray-1 (it offers: none)"},
        {"Office", R"({"tray": "tray-9"})", "Printer 'Office' cannot print tray tray-9 (it offers: \"tray-1\", \"tray-2\")"},
        {"Office", R"({"paper": "iso_a4_210x297mm"})",
         "Printer 'Office' cannot print paper iso_a4_210x297mm (it offers: \"A4\", \"Letter\", \"4x6\")"},
        {"Raw", R"({"duplex": "short-edge"})", "Printer 'Raw' cannot print duplex short-edge (it offers: one-sided)"},
        {"Office", R"({"paper": {"widthMm": 400, "heightMm": 150}})",
         "Printer 'Office' cannot print paper 400x150 mm (it accepts 12.7x12.7 mm to 215.9x355.6 mm)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printer + " " + row.options);
        const std::size_t jobs_before = cups_->recorded_job_count(row.printer);
        auto printed = print_request(*make_cups_print_backend(quick_settings()),
                                     {document_.string(), row.printer, 1, options_from(row.options)}, [](std::string_view) {});
        ASSERT_FALSE(printed);
        EXPECT_EQ(printed.error(), row.error);
        EXPECT_EQ(cups_->recorded_job_count(row.printer), jobs_before);
    }
}

// The scheduler takes any range and leaves the pages to the queue's filters, which print nothing
// for a range past the end and never say so: ranges are held to the document's counted pages
// before a job exists, as on every print system.
TEST_F(CupsOptionsTest, PagesAreHeldToTheDocument) {
    struct Row {
        int pages;  // of the document; 0: not a PDF
        const char* ranges;
        std::string held;  // the job's page-ranges, or the refusal
    };
    const std::vector<Row> rows{
        {6, "5-9", "5-6"},
        {6, "2,7-9", "2"},
        {6, "3-", "3-6"},
        {6, "7-9", "Invalid print option pages: the document has 6 pages; 7-9 selects none"},
        {1, "2-", "Invalid print option pages: the document has 1 page; 2- selects none"},
        {0, "1", "Invalid print option pages: the document's pages cannot be counted ("},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.pages) + " pages, " + row.ranges);
        const auto document = temp_.write("doc.pdf", row.pages > 0 ? testing::pdf_with_pages(row.pages) : "%PDF-1.4 no pages");
        PrintOptions options;
        options.pages = *parse_page_ranges(row.ranges);
        const std::size_t jobs_before = cups_->recorded_job_count("Office");
        std::vector<std::string> lines;
        auto printed = print_request(*make_cups_print_backend(quick_settings()), {document.string(), "Office", 1, options},
                                     [&](std::string_view line) { lines.emplace_back(line); });
        if (row.held.starts_with("Invalid")) {
            ASSERT_FALSE(printed);
            EXPECT_TRUE(printed.error().starts_with(row.held)) << printed.error();
            EXPECT_EQ(cups_->recorded_job_count("Office"), jobs_before);
            continue;
        }
        ASSERT_TRUE(printed) << printed.error();
        auto job = cups_->recorded_job("Office", accepted_job_id(lines));
        ASSERT_TRUE(job && job->argv.size() >= 5) << cups_->error_log();
        EXPECT_EQ(option_map(job->argv[4]).at("page-ranges"), row.held);
    }
}

TEST_F(CupsOptionsTest, CapabilitiesComeFromTheQueuesDriver) {
    auto backend = make_cups_print_backend();
    auto office = backend->printer_capabilities("Office");
    ASSERT_TRUE(office) << office.error();
    PrinterCapabilities expected;
    expected.papers = {{"A4", 210, 297}, {"Letter", 215.9, 279.4}, {"4x6", 101.6, 152.4}};
    expected.duplex = true;
    expected.color = true;
    expected.trays = {"tray-1", "tray-2"};
    expected.resolutions_dpi = {300, 600};
    expected.default_paper = "A4";
    expected.default_duplex = Duplex::OneSided;
    expected.default_color = ColorMode::Color;
    expected.custom_paper = CustomPaperLimits{12.7, 12.7, 215.9, 355.6};  // 36x36 to 612x1008 points
    EXPECT_EQ(*office, expected);

    auto simplex = backend->printer_capabilities("Simplex");
    ASSERT_TRUE(simplex) << simplex.error();
    PrinterCapabilities plain;
    plain.papers = {{"Letter", 215.9, 279.4}};
    plain.resolutions_dpi = {600};
    plain.default_paper = "Letter";
    plain.default_duplex = Duplex::OneSided;
    plain.default_color = ColorMode::Monochrome;
    EXPECT_EQ(*simplex, plain);

    // A queue without a driver describes nothing it could print on.
    auto raw = backend->printer_capabilities("Raw");
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_TRUE(raw->papers.empty());
    EXPECT_FALSE(raw->duplex);
    EXPECT_FALSE(raw->color);
    EXPECT_TRUE(raw->trays.empty());

    auto missing = backend->printer_capabilities("Nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to read printer capabilities: The printer or class does not exist.");
}

// The product's corvanta-call against the private scheduler: get_printer_capabilities answers
// from the PPD, and print_file takes the options argument through to the job.
TEST_F(CupsOptionsTest, CorvantaCallAnswersCapabilitiesAndPrintsWithOptions) {
    testing::TempDir tmp;
    testing::ScopedEnv path("PATH", (tmp.path() / "empty-path").string());
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto call = [&](const std::string& command, const nlohmann::json& args) {
        return testing::run_corvanta_call(temp_.path(), command, args.dump());
    };

    struct Row {
        std::string printer;
        unsigned exit_code;
        std::string answer;
    };
    const std::vector<Row> rows{
        {"Office", 0,
         R"({"papers":[{"name":"A4","widthMm":210.0,"heightMm":297.0},{"name":"Letter","widthMm":215.9,"heightMm":279.4},)"
         R"({"name":"4x6","widthMm":101.6,"heightMm":152.4}],"duplex":true,"color":true,"trays":["tray-1","tray-2"],)"
         R"("resolutionsDpi":[300,600],"defaults":{"paper":"A4","duplex":"one-sided","color":"color","tray":null}})"},
        {"Simplex", 0,
         R"({"papers":[{"name":"Letter","widthMm":215.9,"heightMm":279.4}],"duplex":false,"color":false,"trays":[],)"
         R"("resolutionsDpi":[600],"defaults":{"paper":"Letter","duplex":"one-sided","color":"monochrome","tray":null}})"},
        {"Nowhere", 1, R"("Printer 'Nowhere' not found on this system.")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printer);
        const auto answered = call("get_printer_capabilities", {{"printerName", row.printer}});
        EXPECT_EQ(answered.exit_code, row.exit_code) << answered.stderr_bytes;
        EXPECT_EQ(testing::answer_line(answered), row.answer);
    }

    const auto printed = call("print_file", {{"filePath", document_.string()},
                                             {"printerName", "Office"},
                                             {"copies", 1},
                                             {"options", {{"paper", "4x6"}, {"duplex", "short-edge"}}}});
    EXPECT_EQ(printed.exit_code, 0u) << printed.stdout_bytes << printed.stderr_bytes;
    EXPECT_EQ(testing::answer_line(printed), R"("Successfully printed to Office")");
    const auto at = printed.stdout_bytes.find("CUPS accepted print job ID: ");
    ASSERT_NE(at, std::string::npos) << printed.stdout_bytes;
    auto job = cups_->recorded_job("Office", accepted_job_id({printed.stdout_bytes.substr(at)}));
    ASSERT_TRUE(job && job->argv.size() >= 5) << cups_->error_log();
    const auto received = option_map(job->argv[4]);
    EXPECT_EQ(received.at("PageSize"), "4x6");
    EXPECT_EQ(received.at("sides"), "two-sided-short-edge");
}

}  // namespace
}  // namespace corvanta
