// What a Windows driver answers (DeviceCapabilitiesW arrays, the default DEVMODEW's members) as
// the capabilities the agent reports. Portable: the same table runs on every build.
#include <gtest/gtest.h>

#include "platform/printer_capabilities.hpp"

namespace corvanta {
namespace {

using Answers = platform::DeviceCapabilityAnswers;

// DMPAPER_LETTER, DMPAPER_A4, and an id a driver gives a form of its own.
constexpr std::uint16_t kLetter = 1, kA4 = 9, kLabel = 300;
// DMBIN_UPPER, DMBIN_LOWER, DMBIN_AUTO.
constexpr std::uint16_t kUpper = 1, kLower = 2, kAuto = 7;

// The baseline driver answers that every case starts from. Paper sizes are in tenths of a
// millimetre, so 2159 becomes 215.9 in the JSON. The four resolution pairs come out as the sorted,
// distinct list 300, 600, 1200.
Answers office_printer() {
    Answers answers;
    answers.paper_names = {"Letter", "A4", "4x6in"};
    answers.paper_ids = {kLetter, kA4, kLabel};
    answers.paper_sizes = {{2159, 2794}, {2100, 2970}, {1016, 1524}};
    answers.bin_names = {"Upper Tray", "Lower Tray"};
    answers.bin_ids = {kUpper, kLower};
    answers.duplex = true;
    answers.color = true;
    answers.resolutions = {{600, 600}, {300, 300}, {1200, 600}, {600, 1200}};
    answers.default_paper_id = kA4;
    // Reported as "long-edge".
    answers.default_duplex = 2;  // DMDUP_VERTICAL
    // Reported as "color".
    answers.default_color = 2;   // DMCOLOR_COLOR
    answers.default_bin_id = kLower;
    return answers;
}

// The expected JSON for the three baseline papers, with no enclosing braces, so each case can
// splice it in after its opening "{".
constexpr const char* kOfficePapers =
    R"("papers":[{"name":"Letter","widthMm":215.9,"heightMm":279.4},{"name":"A4","widthMm":210.0,"heightMm":297.0},)"
    R"({"name":"4x6in","widthMm":101.6,"heightMm":152.4}])";

struct Case {
    const char* name;
    Answers answers;
    std::string json;  // capabilities_to_json of the result
};

// Returns a copy of the baseline with one change applied by the lambda, so each case spells out
// only how it differs.
template <class Change>
Answers office_printer_with(Change change) {
    Answers answers = office_printer();
    change(answers);
    return answers;
}

TEST(DeviceCapabilities, DriverAnswersBecomeTheAgentsCapabilities) {
    // The rows also show an empty Answers giving empty lists, false flags and null defaults.
    // Negative and zero resolutions are dropped, so only 203 remains.
    const Case cases[] = {
        {"every answer, the defaults by their ids", office_printer(),
         std::string("{") + kOfficePapers +
             R"(,"duplex":true,"color":true,"trays":["Upper Tray","Lower Tray"],"resolutionsDpi":[300,600,1200],)"
             R"("defaults":{"paper":"A4","duplex":"long-edge","color":"color","tray":"Lower Tray"}})"},
        {"short-edge and monochrome defaults",
         office_printer_with([](Answers& a) {
             // 3 gives "short-edge", 1 gives "monochrome", and kLabel (300) is looked up in
             // paper_ids and named "4x6in".
             a.default_duplex = 3;  // DMDUP_HORIZONTAL
             a.default_color = 1;   // DMCOLOR_MONOCHROME
             a.default_paper_id = kLabel;
         }),
         std::string("{") + kOfficePapers +
             R"(,"duplex":true,"color":true,"trays":["Upper Tray","Lower Tray"],"resolutionsDpi":[300,600,1200],)"
             R"("defaults":{"paper":"4x6in","duplex":"short-edge","color":"monochrome","tray":"Lower Tray"}})"},
        {"a DEVMODE that sets none of the members",
         office_printer_with([](Answers& a) {
             // A member the DEVMODE does not set becomes a JSON null, not a guess.
             a.default_paper_id.reset();
             a.default_duplex.reset();
             a.default_color.reset();
             a.default_bin_id.reset();
         }),
         std::string("{") + kOfficePapers +
             R"(,"duplex":true,"color":true,"trays":["Upper Tray","Lower Tray"],"resolutionsDpi":[300,600,1200],)"
             R"("defaults":{"paper":null,"duplex":null,"color":null,"tray":null}})"},
        {"ids that name no listed paper or bin, values outside DMDUP/DMCOLOR",
         office_printer_with([](Answers& a) {
             // 256 is in no paper_ids entry and kAuto is in no bin_ids entry, while 0 and 7 fall
             // outside the duplex and colour values used above. Each of these defaults comes out
             // null.
             a.default_paper_id = 256;  // DMPAPER_USER: a custom size
             a.default_bin_id = kAuto;
             a.default_duplex = 0;
             a.default_color = 7;
         }),
         std::string("{") + kOfficePapers +
             R"(,"duplex":true,"color":true,"trays":["Upper Tray","Lower Tray"],"resolutionsDpi":[300,600,1200],)"
             R"("defaults":{"paper":null,"duplex":null,"color":null,"tray":null}})"},
        {"DMBIN_AUTO chosen, the automatic bin listed as DMBIN_FORMSOURCE (Wine's PostScript driver)",
         office_printer_with([](Answers& a) {
             a.bin_names = {"Automatically Select", "Upper Tray", "Lower Tray"};
             // kAuto (7) is not among these ids, yet the expected default tray is "Automatically
             // Select". So DMBIN_AUTO is matched to the entry with id 15 (DMBIN_FORMSOURCE).
             a.bin_ids = {15, 256, 257};
             a.default_bin_id = kAuto;
         }),
         std::string("{") + kOfficePapers +
             R"(,"duplex":true,"color":true,"trays":["Automatically Select","Upper Tray","Lower Tray"],)"
             R"("resolutionsDpi":[300,600,1200],)"
             R"("defaults":{"paper":"A4","duplex":"long-edge","color":"color","tray":"Automatically Select"}})"},
        {"a form without a DMPAPER id is found by dmFormName",
         office_printer_with([](Answers& a) {
             // Id 0 matches no listed paper, so the default is found by matching default_form_name
             // against paper_names.
             a.default_paper_id = 0;
             a.default_form_name = "4x6in";
         }),
         std::string("{") + kOfficePapers +
             R"(,"duplex":true,"color":true,"trays":["Upper Tray","Lower Tray"],"resolutionsDpi":[300,600,1200],)"
             R"("defaults":{"paper":"4x6in","duplex":"long-edge","color":"color","tray":"Lower Tray"}})"},
        {"a device without colour or duplex prints monochrome and one-sided whatever its DEVMODE says",
         office_printer_with([](Answers& a) {
             // The DEVMODE still says duplex 2 and colour 2, but the expected defaults are
             // "one-sided" and "monochrome".
             a.duplex = false;
             a.color = false;
         }),
         std::string("{") + kOfficePapers +
             R"(,"duplex":false,"color":false,"trays":["Upper Tray","Lower Tray"],"resolutionsDpi":[300,600,1200],)"
             R"("defaults":{"paper":"A4","duplex":"one-sided","color":"monochrome","tray":"Lower Tray"}})"},
        {"the custom-size entry, an empty name and a repeated name are left out",
         office_printer_with([](Answers& a) {
             // Dropped entries: "Custom" (id 256, size 0×0), the empty name, and the second
             // "Letter". That leaves Letter and A4, with A4's size taken from the entry that
             // carries the name "A4".
             a.paper_names = {"Custom", "Letter", "", "Letter", "A4"};
             a.paper_ids = {256, kLetter, 70, kA4, kA4};
             a.paper_sizes = {{0, 0}, {2159, 2794}, {1000, 1000}, {2100, 2970}, {2100, 2970}};
             // Only the first "Upper Tray" is listed. The empty name is dropped even though its id
             // is kLower.
             a.bin_names = {"Upper Tray", "", "Upper Tray"};
             a.bin_ids = {kUpper, kLower, kAuto};
             a.default_bin_id = kAuto;  // a repeated name is listed once and still the default
             a.default_paper_id = 256;  // the custom-size entry is no paper to default to
         }),
         R"({"papers":[{"name":"Letter","widthMm":215.9,"heightMm":279.4},{"name":"A4","widthMm":210.0,"heightMm":297.0}],)"
         R"("duplex":true,"color":true,"trays":["Upper Tray"],"resolutionsDpi":[300,600,1200],)"
         R"("defaults":{"paper":null,"duplex":"long-edge","color":"color","tray":"Upper Tray"}})"},
        {"answers of different lengths: only entries with a name, an id and a size",
         office_printer_with([](Answers& a) {
             // Entries are paired by index up to the shortest array. That drops 4x6in and Lower
             // Tray, so the default bin kLower now matches no listed tray and the default tray is
             // null.
             a.paper_sizes.pop_back();
             a.bin_ids.pop_back();
         }),
         R"({"papers":[{"name":"Letter","widthMm":215.9,"heightMm":279.4},{"name":"A4","widthMm":210.0,"heightMm":297.0}],)"
         R"("duplex":true,"color":true,"trays":["Upper Tray"],"resolutionsDpi":[300,600,1200],)"
         R"("defaults":{"paper":"A4","duplex":"long-edge","color":"color","tray":null}})"},
        {"a driver that answers nothing", Answers{},
         R"({"papers":[],"duplex":false,"color":false,"trays":[],"resolutionsDpi":[],)"
         R"("defaults":{"paper":null,"duplex":null,"color":null,"tray":null}})"},
        {"DMRES_* placeholders (negative) are no resolutions",
         office_printer_with([](Answers& a) { a.resolutions = {{-4, -4}, {203, 203}, {0, 0}}; }),
         std::string("{") + kOfficePapers +
             R"(,"duplex":true,"color":true,"trays":["Upper Tray","Lower Tray"],"resolutionsDpi":[203],)"
             R"("defaults":{"paper":"A4","duplex":"long-edge","color":"color","tray":"Lower Tray"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dumped string is compared whole, so key order and number formatting such as 210.0
        // must match exactly.
        EXPECT_EQ(capabilities_to_json(platform::device_capabilities(c.answers)).dump(), c.json);
    }
}

// Each paper keeps the driver's number for it, which SumatraPDF takes for a paper it has no word for.
TEST(PrinterCapabilitiesMapping, PapersKeepTheDriversNumber) {
    // driver_number comes out in the same order as paper_ids.
    const auto capabilities = platform::device_capabilities(office_printer());
    std::vector<std::uint16_t> numbers;
    for (const PaperSize& paper : capabilities.papers) numbers.push_back(paper.driver_number);
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{kLetter, kA4, kLabel}));
}

}  // namespace
}  // namespace corvanta
