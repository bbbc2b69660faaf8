// A printer's capabilities through Wine's real winspool and PostScript driver, which answer
// DeviceCapabilitiesW for a CUPS queue from its PPD: here a private cupsd's queue made from
// capabilities_test.ppd (started by printer_capabilities_under_wine.sh, which names the queue).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/printer_capabilities.hpp"
#include "print_environment.hpp"

namespace corvanta {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

TEST(PrinterCapabilitiesUnderWine, Probe) {
    const std::string printer = env("CORVANTA_CAPS_PRINTER");
    ASSERT_FALSE(printer.empty()) << "run through printer_capabilities_under_wine.sh";
    auto capabilities = platform::printer_capabilities(printer);
    ASSERT_TRUE(capabilities) << capabilities.error();
    std::cout << capabilities_to_json(*capabilities).dump(1) << "\n";
}

}  // namespace
}  // namespace corvanta
