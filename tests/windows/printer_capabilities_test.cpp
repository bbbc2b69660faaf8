// A printer's capabilities through Wine's real winspool and PostScript driver, which answer
// DeviceCapabilitiesW and the default DEVMODE of a CUPS queue from its PPD: here a private cupsd's
// queue made from capabilities_test.ppd (started by cups_under_wine.sh --ppd, which
// names the queue).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/printer_capabilities.hpp"
#include "powershell_print_backend.hpp"
#include "print_environment.hpp"
#include "print_requests.hpp"

namespace corvanta {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string queue() { return env("CORVANTA_CAPS_PRINTER"); }

// The PPD gives sizes in points; the driver answers tenths of a millimetre, rounded.
void expect_papers(const PrinterCapabilities& capabilities) {
    struct Expected {
        const char* name;
        double width_mm;
        double height_mm;
    };
    const Expected papers[] = {{"Letter", 215.9, 279.4}, {"A4", 210.0, 297.0}, {"4x6in", 101.6, 152.4}};
    ASSERT_EQ(capabilities.papers.size(), std::size(papers)) << capabilities_to_json(capabilities).dump();
    for (std::size_t i = 0; i < std::size(papers); ++i) {
        SCOPED_TRACE(papers[i].name);
        EXPECT_EQ(capabilities.papers[i].name, papers[i].name);
        EXPECT_LE(std::abs(capabilities.papers[i].width_mm - papers[i].width_mm), 0.2) << capabilities.papers[i].width_mm;
        EXPECT_LE(std::abs(capabilities.papers[i].height_mm - papers[i].height_mm), 0.2) << capabilities.papers[i].height_mm;
    }
}

TEST(PrinterCapabilitiesUnderWine, TheDriverAnswersFromTheQueuesPpd) {
    ASSERT_FALSE(queue().empty()) << "run through cups_under_wine.sh --ppd";
    auto capabilities = platform::printer_capabilities(queue());
    ASSERT_TRUE(capabilities) << capabilities.error();
    expect_papers(*capabilities);
    EXPECT_TRUE(capabilities->duplex);
    EXPECT_TRUE(capabilities->color);
    // The driver puts its own "Automatically Select" before the PPD's input slots.
    EXPECT_EQ(capabilities->trays, (std::vector<std::string>{"Automatically Select", "Upper Tray", "Lower Tray"}));
    EXPECT_EQ(capabilities->resolutions_dpi, (std::vector<int>{300, 600}));
    // The PPD's default page size and duplex mode reach the DEVMODE; its default input slot does
    // not (the driver always starts on its automatic bin).
    EXPECT_EQ(capabilities->default_paper, "4x6in");
    EXPECT_EQ(capabilities->default_duplex, Duplex::ShortEdge);
    EXPECT_EQ(capabilities->default_color, ColorMode::Color);
    EXPECT_EQ(capabilities->default_tray, "Automatically Select");
}

TEST(PrinterCapabilitiesUnderWine, AnUnknownPrinterIsTheOpenPrinterError) {
    auto capabilities = platform::printer_capabilities("No such printer");
    ASSERT_FALSE(capabilities);
    EXPECT_TRUE(capabilities.error().starts_with("Failed to read printer capabilities: OpenPrinterW: ")) << capabilities.error();
    EXPECT_NE(capabilities.error().find("(os error "), std::string::npos) << capabilities.error();
}

// The command's whole path on the Windows print system: the production environment asks the
// driver once the printer is listed. Only the listing (PowerShell's Get-Printer) is answered here.
TEST(PrinterCapabilitiesUnderWine, TheCommandOnTheWindowsPrintSystemAsksTheDriver) {
    ASSERT_FALSE(queue().empty()) << "run through cups_under_wine.sh --ppd";
    auto environment = PrintEnvironment::production();
    ASSERT_TRUE(environment.printer_capabilities);
    environment.powershell = [](const std::string&, const PowerShellLimits&) -> Result<PowerShellOutput> {
        return PowerShellOutput{0, R"([{"Name":")" + queue() + R"(","PrinterStatus":0}])", ""};
    };
    PowerShellPrintBackend backend(std::move(environment));

    auto capabilities = get_printer_capabilities(backend, queue());
    ASSERT_TRUE(capabilities) << capabilities.error();
    expect_papers(*capabilities);
    EXPECT_EQ(capabilities->default_paper, "4x6in");

    auto unlisted = get_printer_capabilities(backend, "Nowhere");
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), "Printer 'Nowhere' not found on this system.");
}

}  // namespace
}  // namespace corvanta
