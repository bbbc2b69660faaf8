// The mapping from a Windows driver's answers to PrinterCapabilities. Portable, so that it is
// checked with tables on every build; only the calls that gather the answers are Windows code.
#include "platform/printer_capabilities.hpp"

#include <algorithm>
#include <set>

namespace corvanta::platform {
namespace {

// The DEVMODEW values of dmDuplex and dmColor (wingdi.h), which this file cannot include.
constexpr std::int16_t kDuplexSimplex = 1;
constexpr std::int16_t kDuplexVertical = 2;    // flipped on the long edge
constexpr std::int16_t kDuplexHorizontal = 3;  // flipped on the short edge
constexpr std::int16_t kColorMonochrome = 1;
constexpr std::int16_t kColorColor = 2;
// dmDefaultSource / DC_BINS ids of the bin the driver picks itself (DMBIN_AUTO, DMBIN_FORMSOURCE).
constexpr std::int16_t kBinAuto = 7;
constexpr std::int16_t kBinFormSource = 15;

std::optional<Duplex> duplex_of(std::optional<std::int16_t> value) {
    if (!value) return std::nullopt;
    switch (*value) {
        case kDuplexSimplex: return Duplex::OneSided;
        case kDuplexVertical: return Duplex::LongEdge;
        case kDuplexHorizontal: return Duplex::ShortEdge;
        default: return std::nullopt;
    }
}

std::optional<ColorMode> color_of(std::optional<std::int16_t> value) {
    if (!value) return std::nullopt;
    switch (*value) {
        case kColorColor: return ColorMode::Color;
        case kColorMonochrome: return ColorMode::Monochrome;
        default: return std::nullopt;
    }
}

// dmPaperSize and dmDefaultSource are signed shorts, the DC_PAPERS/DC_BINS ids unsigned WORDs.
bool matches(std::optional<std::int16_t> chosen, std::uint16_t id) {
    return chosen && static_cast<std::uint16_t>(*chosen) == id;
}

}  // namespace

PrinterCapabilities device_capabilities(const DeviceCapabilityAnswers& answers) {
    PrinterCapabilities capabilities;

    // The three paper calls are separate questions to the driver; one that answers fewer entries
    // than the others leaves the rest without a name, id or size, so only complete entries count.
    const std::size_t papers =
        std::min({answers.paper_names.size(), answers.paper_ids.size(), answers.paper_sizes.size()});
    std::set<std::string> seen;
    for (std::size_t i = 0; i < papers; ++i) {
        const std::string& name = answers.paper_names[i];
        const auto size = answers.paper_sizes[i];
        // Drivers list a "custom size" entry with no size of its own; a caller asks for a custom
        // size with widthMm/heightMm instead.
        if (name.empty() || size.width <= 0 || size.height <= 0) continue;
        if (capabilities.default_paper.empty() && matches(answers.default_paper_id, answers.paper_ids[i])) {
            capabilities.default_paper = name;
        }
        if (seen.insert(name).second) {
            capabilities.papers.push_back({name, size.width / 10.0, size.height / 10.0, answers.paper_ids[i]});
        }
    }
    // A form the driver has no DMPAPER id for is named by dmFormName alone.
    if (capabilities.default_paper.empty() && seen.contains(answers.default_form_name)) {
        capabilities.default_paper = answers.default_form_name;
    }

    const std::size_t bins = std::min(answers.bin_names.size(), answers.bin_ids.size());
    seen.clear();
    for (std::size_t i = 0; i < bins; ++i) {
        const std::string& name = answers.bin_names[i];
        if (name.empty()) continue;
        if (capabilities.default_tray.empty() && matches(answers.default_bin_id, answers.bin_ids[i])) {
            capabilities.default_tray = name;
        }
        if (seen.insert(name).second) capabilities.trays.push_back(name);
    }
    // "Automatic" has two ids, and drivers mix them: Wine's PostScript driver lists its
    // "Automatically Select" as DMBIN_FORMSOURCE but puts DMBIN_AUTO in the DEVMODE. Either one
    // chosen means the listed automatic bin.
    if (capabilities.default_tray.empty() && answers.default_bin_id &&
        (*answers.default_bin_id == kBinAuto || *answers.default_bin_id == kBinFormSource)) {
        for (std::size_t i = 0; i < bins; ++i) {
            if ((answers.bin_ids[i] == kBinAuto || answers.bin_ids[i] == kBinFormSource) && !answers.bin_names[i].empty()) {
                capabilities.default_tray = answers.bin_names[i];
                break;
            }
        }
    }

    capabilities.duplex = answers.duplex;
    capabilities.color = answers.color;

    std::set<int> dpi;
    for (const auto& resolution : answers.resolutions) {
        if (resolution.x > 0) dpi.insert(resolution.x);
    }
    capabilities.resolutions_dpi.assign(dpi.begin(), dpi.end());

    capabilities.default_duplex = duplex_of(answers.default_duplex);
    capabilities.default_color = color_of(answers.default_color);
    // Drivers copy a DEVMODE template whose dmColor/dmDuplex need not fit the device: a printer
    // without colour or duplex prints monochrome and one-sided whatever its DEVMODE says.
    if (!capabilities.color && capabilities.default_color) capabilities.default_color = ColorMode::Monochrome;
    if (!capabilities.duplex && capabilities.default_duplex) capabilities.default_duplex = Duplex::OneSided;
    return capabilities;
}

}  // namespace corvanta::platform
