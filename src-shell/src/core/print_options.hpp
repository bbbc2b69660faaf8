// How a document is to be printed (paper, orientation, scaling, sides, pages, colour, tray) and
// what a printer can do. A caller's options are checked twice before anything prints: their form
// when the command is decoded, their values against the printer's capabilities once the printer is
// known. A route that cannot apply an option steps aside; nothing is dropped without a word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvanta {

enum class Orientation { Portrait, Landscape };
enum class Fit {
    Fit,     // every page scaled to the paper
    Shrink,  // only pages larger than the paper, scaled down
    Actual,  // no scaling at all
};
enum class Duplex { OneSided, LongEdge, ShortEdge };
enum class ColorMode { Color, Monochrome };

// A paper by the printer's name for it, or a custom size (empty name). A named paper handed to a
// print system carries the size the printer gives it, and the driver's number for it where the
// print system numbers its papers (Windows' DMPAPER_* ids; 0: none).
struct Paper {
    std::string name;
    double width_mm = 0;
    double height_mm = 0;
    std::uint16_t driver_number = 0;

    bool is_custom() const { return name.empty(); }
    bool operator==(const Paper&) const = default;
};

// Pages `first` to `last` (1-based, both included); no `last`: to the end of the document.
struct PageRange {
    std::uint32_t first = 1;
    std::optional<std::uint32_t> last;

    bool operator==(const PageRange&) const = default;
};

struct PrintOptions {
    std::optional<Paper> paper;
    std::optional<Orientation> orientation;
    std::optional<Fit> fit;
    std::optional<Duplex> duplex;
    std::vector<PageRange> pages;  // empty: every page
    std::optional<ColorMode> color;
    std::optional<std::string> tray;

    bool empty() const;
    // The names of the members that are set, in the order of kOptionNames.
    std::vector<std::string> names() const;
    bool operator==(const PrintOptions&) const = default;
};

// Every member a caller may set, in the order they are checked and named.
inline constexpr std::string_view kOptionNames[] = {"paper", "orientation", "fit", "duplex", "pages", "color", "tray"};

// "a, b, c": option names, papers or trays as the texts that list them say them.
std::string comma_joined(const std::vector<std::string>& names);

// The largest custom paper side, in millimetres, and the smallest.
inline constexpr double kMaxPaperMm = 2000;
inline constexpr double kMinPaperMm = 1;

// The option words as callers write them.
std::string_view option_word(Orientation value);  // "portrait", "landscape"
std::string_view option_word(Fit value);          // "fit", "shrink", "actual"
std::string_view option_word(Duplex value);       // "one-sided", "long-edge", "short-edge"
std::string_view option_word(ColorMode value);    // "color", "monochrome"

// IPP's page numbers are signed 32-bit integers; a larger one reached the queue as a negative
// number. A print system passes every part on in one argument or attribute, and thousands of
// them left jobs stopped in the queue ("argument list too long").
inline constexpr std::uint32_t kMaxPageNumber = 2147483647;
inline constexpr std::size_t kMaxPageRangeParts = 100;

// "1-3,5,8-": ascending ranges of 1-based pages that do not overlap, numbers up to kMaxPageNumber,
// at most kMaxPageRangeParts parts; spaces around the parts are allowed. The error is the reason
// alone ("\"3-1\" runs backwards", "\"2147483648\": pages are numbered up to 2147483647",
// "more than 100 parts in the page range text").
Result<std::vector<PageRange>> parse_page_ranges(std::string_view text);
// The canonical text of `ranges`: "1-3,5,8-".
std::string page_ranges_text(const std::vector<PageRange>& ranges);

// "Invalid print option pages: the document has {n} pages; {ranges} selects none" ("1 page" for
// one): the answer on every print system when `ranges` select no page of the document.
std::string no_pages_selected_text(std::uint32_t page_count, const std::vector<PageRange>& ranges);

// `ranges` held to a document of `page_count` pages: the pages past its end are dropped and every
// range gets its last page ("2,5-9" on 6 pages is "2,5-6", "3-" is "3-6"). Ranges that select no
// page of it fail with no_pages_selected_text.
Result<std::vector<PageRange>> pages_within(const std::vector<PageRange>& ranges, std::uint32_t page_count);

// A command's `options` argument: absent (nullptr), null or {} are no options. Every fault is
// "Invalid print option {name}: {why}"; a value that is not an object is
// "Invalid print option options: expected an object, got {kind}".
Result<PrintOptions> parse_print_options(const nlohmann::json* value);

// The options as the caller would write them, for logs and job cards.
nlohmann::ordered_json print_options_to_json(const PrintOptions& options);

// "paper A4, landscape, actual size, duplex long-edge, pages 1-3,5, monochrome, tray Tray 2".
std::string describe_print_options(const PrintOptions& options);

struct PaperSize {
    std::string name;
    double width_mm = 0;
    double height_mm = 0;
    std::uint16_t driver_number = 0;  // the driver's number for the paper (DMPAPER_*); 0: none

    bool operator==(const PaperSize&) const = default;
};

// The smallest and the largest custom paper a printer accepts, where its print system names them.
struct CustomPaperLimits {
    double min_width_mm = 0;
    double min_height_mm = 0;
    double max_width_mm = 0;
    double max_height_mm = 0;

    bool operator==(const CustomPaperLimits&) const = default;
};

// What a printer offers, as its print system describes it.
struct PrinterCapabilities {
    std::vector<PaperSize> papers;
    bool duplex = false;  // long-edge and short-edge
    bool color = false;
    std::vector<std::string> trays;
    std::vector<int> resolutions_dpi;
    // The printer's own defaults; empty or absent where it names none.
    std::string default_paper;
    std::optional<Duplex> default_duplex;
    std::optional<ColorMode> default_color;
    std::string default_tray;
    // Custom sizes outside these the printer would print on its default paper instead.
    std::optional<CustomPaperLimits> custom_paper;

    bool operator==(const PrinterCapabilities&) const = default;
};

// {"papers": [{"name", "widthMm", "heightMm"}], "duplex", "color", "trays", "resolutionsDpi",
//  "defaults": {"paper", "duplex", "color", "tray"}}; a default the printer does not name is null.
nlohmann::ordered_json capabilities_to_json(const PrinterCapabilities& capabilities);

// Whether `printer` can do what `options` ask, by its capabilities: "Printer '{printer}' cannot
// print {name} {value} (it offers: {list})" for the first value it cannot, the names in the list
// in double quotes ("Tray 1", "Manual"), since a name may hold a comma. Orientation, scaling and
// pages are the document's business and always possible. A custom paper size is checked against
// the printer's custom_paper limits where it has them: "Printer '{printer}' cannot print paper
// {w}x{h} mm (it accepts {min w}x{min h} mm to {max w}x{max h} mm)".
Result<void> check_print_options(const PrintOptions& options, const PrinterCapabilities& capabilities,
                                 const std::string& printer);

// Whether the options ask anything of the printer that only its capabilities can confirm.
bool options_need_capabilities(const PrintOptions& options);
// Whether the options hold something the capabilities can check where a print system describes it
// (a custom paper size), though a print system that describes nothing may still print them.
bool options_checkable_by_capabilities(const PrintOptions& options);

}  // namespace corvanta
