// Print options: their form, their words and their check against a printer's capabilities.
#include "core/print_options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace corvanta {
namespace {

// Builds the "Invalid print option {name}: {why}" text that every option fault in this file
// carries; a page range reason from parse_page_ranges gets it only when parse_print_options wraps
// it under the name "pages".
std::string invalid(std::string_view name, std::string_view why) {
    return "Invalid print option " + std::string(name) + ": " + std::string(why);
}

// Names a JSON value's kind for the "got ..." part of an error. Signed, unsigned and floating
// values all read "a number", so the caller never sees the library's number subtypes.
std::string kind_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        default: return "a value of unknown kind";
    }
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One word of a fixed set, or the option's error naming the words it takes.
template <class Enum, std::size_t N>
Result<Enum> word_option(std::string_view name, const nlohmann::json& value, const std::array<Enum, N>& values) {
    // The word list is built before the value is looked at, for either error. Three words give
    // "\"fit\", \"shrink\" or \"actual\"" (", " between the first two, " or " before the last);
    // two give "\"portrait\" or \"landscape\"".
    std::string choices;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) choices += i + 1 == N ? " or " : ", ";
        choices += in_quotes(option_word(values[i]));
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The match is exact and case-sensitive: "Landscape" is refused.
        for (Enum candidate : values) {
            if (text == option_word(candidate)) return candidate;
        }
        return fail(invalid(name, in_quotes(text) + " is not one of " + choices));
    }
    // A value that is not a string, e.g. 1 for orientation, gives "expected \"portrait\" or
    // \"landscape\", got a number".
    return fail(invalid(name, "expected " + choices + ", got " + kind_of(value)));
}

Result<double> paper_side(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    // The bounds are shown as whole numbers: "from 1 to 2000".
    const std::string range = "from " + std::to_string(static_cast<int>(kMinPaperMm)) + " to " +
                              std::to_string(static_cast<int>(kMaxPaperMm));
    if (it == object.end()) return fail(invalid("paper", "missing " + std::string(key)));
    if (!it->is_number()) {
        return fail(invalid("paper", std::string(key) + " must be a number of millimetres " + range + ", got " + kind_of(*it)));
    }
    const double mm = it->get<double>();
    // The comparison is negated so that a NaN, which fails both comparisons, is refused as well.
    if (!(mm >= kMinPaperMm && mm <= kMaxPaperMm)) {
        // dump() shows the value as the caller wrote it, e.g. "heightMm must be from 1 to 2000
        // millimetres, got 2500.5".
        return fail(invalid("paper", std::string(key) + " must be " + range + " millimetres, got " + it->dump()));
    }
    return mm;
}

// A name becomes a named paper whose size stays 0 here; only the printer's capabilities can give
// it a size. An object becomes a custom paper whose name is empty.
Result<Paper> paper_option(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (name.empty()) return fail(invalid("paper", "the paper name is empty"));
        return Paper{name, 0, 0};
    }
    if (value.is_object()) {
        // Unknown members are refused before either side is read, so {"width": 5} names "width"
        // rather than a missing widthMm.
        for (const auto& [key, member] : value.items()) {
            if (key != "widthMm" && key != "heightMm") {
                return fail(invalid("paper", "unknown member " + in_quotes(key) + " (a custom size has widthMm and heightMm)"));
            }
        }
        // Width is checked before height, so only the first fault is named.
        auto width = paper_side(value, "widthMm");
        if (!width) return fail(width.error());
        auto height = paper_side(value, "heightMm");
        if (!height) return fail(height.error());
        return Paper{"", *width, *height};
    }
    return fail(invalid("paper", "expected a paper name or {\"widthMm\": W, \"heightMm\": H}, got " + kind_of(value)));
}

// `part` is the whole comma-separated part, so "3-x" reports "\"3-x\" is not a page number or a
// range of pages". from_chars into an unsigned type takes no sign and no spaces. A number above
// 4294967295 is out of range and counts as not a number. One from 2147483648 up parses and is then
// refused by the kMaxPageNumber check.
Result<std::uint32_t> page_number(std::string_view text, std::string_view part) {
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end check refuses trailing text such as "3a", which from_chars would otherwise stop
    // short of.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return fail(in_quotes(part) + " is not a page number or a range of pages");
    }
    if (number == 0) return fail(in_quotes(part) + ": pages are counted from 1");
    if (number > kMaxPageNumber) return fail(in_quotes(part) + ": pages are numbered up to " + std::to_string(kMaxPageNumber));
    return number;
}

// Only spaces are trimmed; a tab stays and makes the part fail as a number.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// %g writes the shortest form to six significant digits: 210 gives "210", 297.5 gives "297.5".
std::string millimetres(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", mm);
    return text;
}

// A custom paper reads "210x297mm" here, with no space before "mm", unlike the texts in
// check_print_options.
std::string paper_text(const Paper& paper) {
    if (!paper.is_custom()) return paper.name;
    return millimetres(paper.width_mm) + "x" + millimetres(paper.height_mm) + "mm";
}

// A printer that lists no papers or trays is shown as offering "none".
std::string offered_list(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::vector<std::string> quoted;
    for (const auto& name : names) quoted.push_back(in_quotes(name));
    return comma_joined(quoted);
}

std::string cannot(const std::string& printer, std::string_view name, std::string_view value, const std::string& offers) {
    return "Printer '" + printer + "' cannot print " + std::string(name) + " " + std::string(value) + " (it offers: " +
           offers + ")";
}

}  // namespace

// Delegates to names(), so an empty pages vector counts as unset, as the optionals do.
bool PrintOptions::empty() const { return names().empty(); }

std::vector<std::string> PrintOptions::names() const {
    // Entry i must match kOptionNames[i]; reordering either list without the other would report
    // the wrong names.
    const bool set[] = {paper.has_value(), orientation.has_value(), fit.has_value(), duplex.has_value(),
                        !pages.empty(),    color.has_value(),       tray.has_value()};
    std::vector<std::string> result;
    for (std::size_t i = 0; i < std::size(kOptionNames); ++i) {
        if (set[i]) result.emplace_back(kOptionNames[i]);
    }
    return result;
}

// An empty list gives an empty string.
std::string comma_joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Every value but Landscape reads "portrait".
std::string_view option_word(Orientation value) { return value == Orientation::Landscape ? "landscape" : "portrait"; }

std::string_view option_word(Fit value) {
    switch (value) {
        case Fit::Shrink: return "shrink";
        case Fit::Actual: return "actual";
        case Fit::Fit: break;
    }
    return "fit";
}

std::string_view option_word(Duplex value) {
    switch (value) {
        case Duplex::LongEdge: return "long-edge";
        case Duplex::ShortEdge: return "short-edge";
        case Duplex::OneSided: break;
    }
    return "one-sided";
}

std::string_view option_word(ColorMode value) { return value == ColorMode::Monochrome ? "monochrome" : "color"; }

// Trace of "1-3, 5,8-": "1-3" gives {1,3}, " 5" is trimmed to "5" and gives {5,5}, and "8-" gives
// {8, open}.
Result<std::vector<PageRange>> parse_page_ranges(std::string_view text) {
    // Text that is empty or all spaces is refused at once with its own reason, before the part
    // loop.
    if (trimmed(text).empty()) return fail(std::string("the page range text is empty"));
    std::vector<PageRange> ranges;
    while (true) {
        // With no comma left, substr(0, npos) takes the whole remainder as the last part.
        const auto comma = text.find(',');
        const std::string_view part = trimmed(text.substr(0, comma));
        // This refuses "1,,2", and a trailing comma as in "1,", whose remainder is empty.
        if (part.empty()) return fail(std::string("an empty part between commas"));
        PageRange range;
        if (const auto dash = part.find('-'); dash == std::string_view::npos) {
            auto page = page_number(part, part);
            if (!page) return fail(page.error());
            range = {*page, *page};
        } else {
            // "-3" leaves nothing before the dash and fails here. "1-2-3" fails on "2-3", which
            // has text after the number.
            auto first = page_number(trimmed(part.substr(0, dash)), part);
            if (!first) return fail(first.error());
            range.first = *first;
            // Nothing after the dash leaves `last` empty: a range to the end of the document.
            if (const auto rest = trimmed(part.substr(dash + 1)); !rest.empty()) {
                auto last = page_number(rest, part);
                if (!last) return fail(last.error());
                if (*last < *first) return fail(in_quotes(part) + " runs backwards");
                range.last = *last;
            }
        }
        // Parts must ascend without overlap, and an open range can only be last: "1-3,3", "5,2"
        // and "8-,10" are all refused.
        if (!ranges.empty()) {
            const PageRange& previous = ranges.back();
            if (!previous.last) return fail(in_quotes(part) + " comes after a range that runs to the end");
            if (range.first <= *previous.last) return fail(in_quotes(part) + " does not come after the pages before it");
        }
        // The count is checked before the push, so 100 parts pass and the 101st fails.
        if (ranges.size() == kMaxPageRangeParts) {
            return fail("more than " + std::to_string(kMaxPageRangeParts) + " parts in the page range text");
        }
        ranges.push_back(range);
        if (comma == std::string_view::npos) break;
        // Drops the part and its comma; the next pass reads what follows.
        text.remove_prefix(comma + 1);
    }
    return ranges;
}

// A single page is written as "5" and an open range as "8-", so {1,3},{5,5},{8,open} gives
// "1-3,5,8-", which parse_page_ranges reads back to the same ranges.
std::string page_ranges_text(const std::vector<PageRange>& ranges) {
    std::string text;
    for (const PageRange& range : ranges) {
        if (!text.empty()) text += ',';
        text += std::to_string(range.first);
        if (!range.last) {
            text += '-';
        } else if (*range.last != range.first) {
            text += '-' + std::to_string(*range.last);
        }
    }
    return text;
}

// One page takes the singular: a 1-page document with "3-" gives "Invalid print option pages: the
// document has 1 page; 3- selects none".
std::string no_pages_selected_text(std::uint32_t page_count, const std::vector<PageRange>& ranges) {
    return invalid("pages", "the document has " + std::to_string(page_count) + (page_count == 1 ? " page; " : " pages; ") +
                                page_ranges_text(ranges) + " selects none");
}

// "2,5-9" on 6 pages: {2,2} is kept and 5-9 becomes {5,6}. The break relies on the ascending order
// that parse_page_ranges enforces. A page_count of 0 selects nothing, since every first page is at
// least 1.
Result<std::vector<PageRange>> pages_within(const std::vector<PageRange>& ranges, std::uint32_t page_count) {
    std::vector<PageRange> within;
    for (const PageRange& range : ranges) {
        if (range.first > page_count) break;  // ascending: every range after it is past the end too
        // An open range takes page_count as its last page, and a closed one is cut to it.
        within.push_back({range.first, std::min(range.last.value_or(page_count), page_count)});
    }
    if (within.empty()) return fail(no_pages_selected_text(page_count, ranges));
    return within;
}

Result<PrintOptions> parse_print_options(const nlohmann::json* value) {
    PrintOptions options;
    // No argument and JSON null both give default options, in which nothing is set.
    if (value == nullptr || value->is_null()) return options;
    if (!value->is_object()) return fail(invalid("options", "expected an object, got " + kind_of(*value)));
    // Every member name is checked before any value, so an unknown name is reported even when
    // another member's value is also wrong.
    for (const auto& [name, member] : value->items()) {
        if (std::find(std::begin(kOptionNames), std::end(kOptionNames), name) == std::end(kOptionNames)) {
            return fail(invalid(name, "unknown option (the options are paper, orientation, fit, duplex, pages, color, tray)"));
        }
    }
    // Members are read in a fixed order, so that of several faults the first by that order is named.
    const auto member = [&](std::string_view name) -> const nlohmann::json* {
        // A member that is null counts as absent, so {"paper": null} sets no paper.
        const auto it = value->find(name);
        return it == value->end() || it->is_null() ? nullptr : &*it;
    };
    if (const auto* paper = member("paper")) {
        auto parsed = paper_option(*paper);
        if (!parsed) return fail(parsed.error());
        options.paper = std::move(*parsed);
    }
    if (const auto* orientation = member("orientation")) {
        auto parsed = word_option("orientation", *orientation, std::array{Orientation::Portrait, Orientation::Landscape});
        if (!parsed) return fail(parsed.error());
        options.orientation = *parsed;
    }
    if (const auto* fit = member("fit")) {
        auto parsed = word_option("fit", *fit, std::array{Fit::Fit, Fit::Shrink, Fit::Actual});
        if (!parsed) return fail(parsed.error());
        options.fit = *parsed;
    }
    if (const auto* duplex = member("duplex")) {
        auto parsed = word_option("duplex", *duplex, std::array{Duplex::OneSided, Duplex::LongEdge, Duplex::ShortEdge});
        if (!parsed) return fail(parsed.error());
        options.duplex = *parsed;
    }
    if (const auto* pages = member("pages")) {
        // A page range given as a number or an array fails before any parsing.
        if (!pages->is_string()) return fail(invalid("pages", "expected a page range text like \"1-3,5,8-\", got " + kind_of(*pages)));
        auto parsed = parse_page_ranges(pages->get_ref<const std::string&>());
        // The bare reason from parse_page_ranges gets the "Invalid print option pages: " prefix
        // here.
        if (!parsed) return fail(invalid("pages", parsed.error()));
        options.pages = std::move(*parsed);
    }
    if (const auto* color = member("color")) {
        auto parsed = word_option("color", *color, std::array{ColorMode::Color, ColorMode::Monochrome});
        if (!parsed) return fail(parsed.error());
        options.color = *parsed;
    }
    if (const auto* tray = member("tray")) {
        if (!tray->is_string()) return fail(invalid("tray", "expected a tray name, got " + kind_of(*tray)));
        // Any non-empty tray name passes here; whether the printer has that tray is decided in
        // check_print_options.
        if (tray->get_ref<const std::string&>().empty()) return fail(invalid("tray", "the tray name is empty"));
        options.tray = tray->get<std::string>();
    }
    return options;
}

// ordered_json keeps the members in the order of kOptionNames. Empty options give {}. A custom
// paper is written back as {"widthMm", "heightMm"} and pages in canonical text, both forms
// parse_print_options accepts.
nlohmann::ordered_json print_options_to_json(const PrintOptions& options) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (options.paper) {
        if (options.paper->is_custom()) {
            json["paper"] = {{"widthMm", options.paper->width_mm}, {"heightMm", options.paper->height_mm}};
        } else {
            json["paper"] = options.paper->name;
        }
    }
    if (options.orientation) json["orientation"] = option_word(*options.orientation);
    if (options.fit) json["fit"] = option_word(*options.fit);
    if (options.duplex) json["duplex"] = option_word(*options.duplex);
    if (!options.pages.empty()) json["pages"] = page_ranges_text(options.pages);
    if (options.color) json["color"] = option_word(*options.color);
    if (options.tray) json["tray"] = *options.tray;
    return json;
}

// Empty options give an empty string. The fit words are expanded for reading ("fit to paper"),
// unlike the option words used elsewhere.
std::string describe_print_options(const PrintOptions& options) {
    std::vector<std::string> parts;
    if (options.paper) parts.push_back("paper " + paper_text(*options.paper));
    if (options.orientation) parts.emplace_back(option_word(*options.orientation));
    if (options.fit) {
        parts.emplace_back(*options.fit == Fit::Actual ? "actual size" : *options.fit == Fit::Fit ? "fit to paper" : "shrink to paper");
    }
    if (options.duplex) parts.push_back("duplex " + std::string(option_word(*options.duplex)));
    if (!options.pages.empty()) parts.push_back("pages " + page_ranges_text(options.pages));
    if (options.color) parts.emplace_back(option_word(*options.color));
    if (options.tray) parts.push_back("tray " + *options.tray);
    return comma_joined(parts);
}

// Only papers, duplex, color, trays, resolutions and defaults are written: driver numbers and the
// custom_paper limits are left out.
nlohmann::ordered_json capabilities_to_json(const PrinterCapabilities& capabilities) {
    nlohmann::ordered_json json;
    auto papers = nlohmann::ordered_json::array();
    for (const PaperSize& paper : capabilities.papers) {
        papers.push_back({{"name", paper.name}, {"widthMm", paper.width_mm}, {"heightMm", paper.height_mm}});
    }
    json["papers"] = std::move(papers);
    json["duplex"] = capabilities.duplex;
    json["color"] = capabilities.color;
    json["trays"] = capabilities.trays;
    json["resolutionsDpi"] = capabilities.resolutions_dpi;
    // A default the printer does not name, held as an empty string, is written as null.
    const auto text_or_null = [](const std::string& text) -> nlohmann::ordered_json {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    nlohmann::ordered_json defaults;
    defaults["paper"] = text_or_null(capabilities.default_paper);
    defaults["duplex"] = capabilities.default_duplex ? nlohmann::ordered_json(option_word(*capabilities.default_duplex))
                                                     : nlohmann::ordered_json(nullptr);
    defaults["color"] = capabilities.default_color ? nlohmann::ordered_json(option_word(*capabilities.default_color))
                                                   : nlohmann::ordered_json(nullptr);
    defaults["tray"] = text_or_null(capabilities.default_tray);
    json["defaults"] = std::move(defaults);
    return json;
}

// A custom paper size is checkable where limits are known but never by itself makes capabilities
// required.
bool options_checkable_by_capabilities(const PrintOptions& options) {
    return options_need_capabilities(options) || (options.paper && options.paper->is_custom());
}

// Only a named paper, a tray, two-sided printing or colour can be refused by check_print_options;
// one-sided and monochrome are always taken as possible.
bool options_need_capabilities(const PrintOptions& options) {
    return (options.paper && !options.paper->is_custom()) || options.tray ||
           (options.duplex && *options.duplex != Duplex::OneSided) || (options.color && *options.color == ColorMode::Color);
}

// The checks run in a fixed order (named paper, custom size, duplex, colour, tray) and only the
// first failure is reported.
Result<void> check_print_options(const PrintOptions& options, const PrinterCapabilities& capabilities,
                                 const std::string& printer) {
    // A named paper must match a listed paper's name exactly.
    if (options.paper && !options.paper->is_custom()) {
        const bool offered = std::any_of(capabilities.papers.begin(), capabilities.papers.end(),
                                         [&](const PaperSize& paper) { return paper.name == options.paper->name; });
        if (!offered) {
            std::vector<std::string> names;
            for (const PaperSize& paper : capabilities.papers) names.push_back(paper.name);
            return fail(cannot(printer, "paper", options.paper->name, offered_list(names)));
        }
    }
    // A custom size is checked only where the print system gave limits; without them any size
    // within 1 to 2000 mm passes.
    if (options.paper && options.paper->is_custom() && capabilities.custom_paper) {
        const CustomPaperLimits& limits = *capabilities.custom_paper;
        const double width = options.paper->width_mm, height = options.paper->height_mm;
        // With limits 25x25 to 216x356, a 300x100 paper gives "cannot print paper 300x100 mm (it
        // accepts 25x25 mm to 216x356 mm)".
        if (width < limits.min_width_mm || width > limits.max_width_mm || height < limits.min_height_mm ||
            height > limits.max_height_mm) {
            const auto size = [](double w, double h) { return millimetres(w) + "x" + millimetres(h) + " mm"; };
            return fail("Printer '" + printer + "' cannot print paper " + size(width, height) + " (it accepts " +
                        size(limits.min_width_mm, limits.min_height_mm) + " to " +
                        size(limits.max_width_mm, limits.max_height_mm) + ")");
        }
    }
    // Duplex and colour are single flags in the capabilities, so the offer text is fixed:
    // "one-sided" or "monochrome".
    if (options.duplex && *options.duplex != Duplex::OneSided && !capabilities.duplex) {
        return fail(cannot(printer, "duplex", option_word(*options.duplex), "one-sided"));
    }
    if (options.color && *options.color == ColorMode::Color && !capabilities.color) {
        return fail(cannot(printer, "color", "color", "monochrome"));
    }
    // A tray must match a listed tray exactly; a printer with no trays refuses every tray and
    // offers "none".
    if (options.tray) {
        const bool offered = std::any_of(capabilities.trays.begin(), capabilities.trays.end(),
                                         [&](const std::string& tray) { return tray == *options.tray; });
        if (!offered) return fail(cannot(printer, "tray", *options.tray, offered_list(capabilities.trays)));
    }
    return {};
}

}  // namespace corvanta
