// POSIX builds ask no driver: the CUPS print system reads a printer's capabilities from its
// scheduler, and the PowerShell print system built here for its tests has none.
#include "platform/printer_capabilities.hpp"

namespace corvanta::platform {

bool has_printer_capabilities() { return false; }

Result<PrinterCapabilities> printer_capabilities(const std::string&) {
    return fail(std::string("Printer capabilities are not available here"));
}

}  // namespace corvanta::platform
