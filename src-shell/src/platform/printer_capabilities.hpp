// What a printer offers, asked of the operating system directly: on Windows the driver's
// DeviceCapabilitiesW answers and the printer's default DEVMODEW (printer_capabilities_win.cpp).
// POSIX builds have no such call; the CUPS print system asks its scheduler itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/print_options.hpp"
#include "core/result.hpp"

namespace corvanta::platform {

// What the driver reports, as the Windows calls return it, names already in UTF-8. Each array is
// one DeviceCapabilitiesW call; the arrays of one kind (papers, bins) belong together by index.
struct DeviceCapabilityAnswers {
    std::vector<std::string> paper_names;  // DC_PAPERNAMES
    std::vector<std::uint16_t> paper_ids;  // DC_PAPERS: DMPAPER_* ids
    struct Size {
        std::int32_t width = 0;   // tenths of a millimetre
        std::int32_t height = 0;
    };
    std::vector<Size> paper_sizes;         // DC_PAPERSIZE
    std::vector<std::string> bin_names;    // DC_BINNAMES
    std::vector<std::uint16_t> bin_ids;    // DC_BINS: DMBIN_* ids
    bool duplex = false;                   // DC_DUPLEX
    bool color = false;                    // DC_COLORDEVICE
    struct Resolution {
        std::int32_t x = 0;  // dots per inch
        std::int32_t y = 0;
    };
    std::vector<Resolution> resolutions;   // DC_ENUMRESOLUTIONS

    // The default DEVMODEW's members, each only where its dmFields bit says it is set.
    std::optional<std::int16_t> default_paper_id;  // dmPaperSize
    std::string default_form_name;                 // dmFormName
    std::optional<std::int16_t> default_duplex;    // dmDuplex: DMDUP_*
    std::optional<std::int16_t> default_color;     // dmColor: DMCOLOR_*
    std::optional<std::int16_t> default_bin_id;    // dmDefaultSource
};

// The driver's answers as this agent describes a printer. Papers and trays are listed once per
// name in the driver's order; a paper without a size is left out (nothing could be printed on
// it). Resolutions are the distinct horizontal dpi values, ascending. A default the DEVMODE does
// not set, or whose id names no listed paper or tray, is left empty.
PrinterCapabilities device_capabilities(const DeviceCapabilityAnswers& answers);

// Whether this system has printer_capabilities() (Windows).
bool has_printer_capabilities();

// `printer`'s capabilities and defaults from its driver. A call that fails is
// "Failed to read printer capabilities: {call}: {OS error text}". Where there is no such call,
// "Printer capabilities are not available here".
Result<PrinterCapabilities> printer_capabilities(const std::string& printer);

}  // namespace corvanta::platform
