// The form of print options: what a caller may write, the exact refusal of everything else, and the
// canonical page ranges the print routes are given.
#include "core/print_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvanta {
namespace {

struct OptionsCase {
    const char* json;
    const char* parsed;  // print_options_to_json of the result, or nullptr when refused
    // The exact refusal text, consulted only when `parsed` is nullptr.
    const char* error;
};

// The cases show several rules. A JSON null, or a member set to null, counts as absent and gives
// "{}". Output members follow a fixed order, so duplex written before orientation still comes out
// after it. Page text is normalised, with " 2 , 4-6 ,9- " becoming "2,4-6,9-". Member names are
// case-sensitive, so "Paper" is unknown. Given both `tray` 1 and `fit` "none", the `fit` fault is
// reported because fit comes before tray in paper, orientation, fit, duplex, pages, color, tray.
TEST(PrintOptions, ParsesWhatCallersWriteAndRefusesTheRestByName) {
    const OptionsCase cases[] = {
        {"{}", "{}", nullptr},
        {"null", "{}", nullptr},
        {R"({"tray":null,"paper":null})", "{}", nullptr},
        {R"({"paper":"4x6in","fit":"shrink","color":"color"})", R"({"paper":"4x6in","fit":"shrink","color":"color"})", nullptr},
        {R"({"paper":{"widthMm":101.6,"heightMm":152.4}})", R"({"paper":{"widthMm":101.6,"heightMm":152.4}})", nullptr},
        {R"({"pages":" 2 , 4-6 ,9- "})", R"({"pages":"2,4-6,9-"})", nullptr},
        {R"({"duplex":"short-edge","orientation":"portrait"})", R"({"orientation":"portrait","duplex":"short-edge"})", nullptr},
        {"[]", nullptr, "Invalid print option options: expected an object, got an array"},
        {R"({"copies":2})", nullptr,
         "Invalid print option copies: unknown option (the options are paper, orientation, fit, duplex, pages, color, tray)"},
        {R"({"Paper":"A4"})", nullptr,
         "Invalid print option Paper: unknown option (the options are paper, orientation, fit, duplex, pages, color, tray)"},
        {R"({"paper":""})", nullptr, "Invalid print option paper: the paper name is empty"},
        {R"({"paper":4})", nullptr,
         R"(Invalid print option paper: expected a paper name or {"widthMm": W, "heightMm": H}, got a number)"},
        {R"({"paper":{"widthMm":0.5,"heightMm":100}})", nullptr,
         "Invalid print option paper: widthMm must be from 1 to 2000 millimetres, got 0.5"},
        {R"({"paper":{"widthMm":100}})", nullptr, "Invalid print option paper: missing heightMm"},
        {R"({"paper":{"widthMm":100,"heightMm":"150"}})", nullptr,
         "Invalid print option paper: heightMm must be a number of millimetres from 1 to 2000, got a string"},
        {R"({"paper":{"widthMm":100,"heightMm":150,"unit":"mm"}})", nullptr,
         R"(Invalid print option paper: unknown member "unit" (a custom size has widthMm and heightMm))"},
        {R"({"orientation":"Landscape"})", nullptr,
         R"(Invalid print option orientation: "Landscape" is not one of "portrait" or "landscape")"},
        {R"({"duplex":true})", nullptr,
         R"(Invalid print option duplex: expected "one-sided", "long-edge" or "short-edge", got a boolean)"},
        {R"({"color":"grey"})", nullptr, R"(Invalid print option color: "grey" is not one of "color" or "monochrome")"},
        {R"({"pages":5})", nullptr, R"(Invalid print option pages: expected a page range text like "1-3,5,8-", got a number)"},
        {R"({"tray":""})", nullptr, "Invalid print option tray: the tray name is empty"},
        // Of several faults, the first in the fixed order of the members is named.
        {R"({"tray":1,"fit":"none"})", nullptr, R"(Invalid print option fit: "none" is not one of "fit", "shrink" or "actual")"},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.json);
        // `nlohmann::json::parse` throws on malformed input, so every case text here is valid JSON
        // and only the option rules are under test.
        const auto json = nlohmann::json::parse(c.json);
        const auto parsed = parse_print_options(&json);
        if (c.parsed != nullptr) {
            ASSERT_TRUE(parsed) << parsed.error();
            // `dump()` with no indent writes compact JSON without spaces, so the expected text is
            // compared byte for byte.
            EXPECT_EQ(print_options_to_json(*parsed).dump(), c.parsed);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    // A null pointer means no options were given and yields an empty set, the same as "{}".
    EXPECT_TRUE(parse_print_options(nullptr)->empty());
}

// The canonical text collapses "1-1" to "1". Parts must ascend without overlap, and an open range
// such as "8-" may only come last. On numbers, 2147483647 is accepted. Values that are digits but
// above it, such as 2147483648 or 4294967295, get the "numbered up to" refusal. A digit run as
// long as 99999999999 is refused as not a page number at all.
TEST(PrintOptions, PageRangesAscendWithoutOverlap) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"1", "1", nullptr},
        {"1-1", "1", nullptr},
        {"1-3,5,8-", "1-3,5,8-", nullptr},
        {"2-", "2-", nullptr},
        {"", nullptr, "the page range text is empty"},
        {"1,,2", nullptr, "an empty part between commas"},
        {"1,", nullptr, "an empty part between commas"},
        {"0", nullptr, "\"0\": pages are counted from 1"},
        {"3-1", nullptr, "\"3-1\" runs backwards"},
        {"1-3,2", nullptr, "\"2\" does not come after the pages before it"},
        {"5,4", nullptr, "\"4\" does not come after the pages before it"},
        {"4-,9", nullptr, "\"9\" comes after a range that runs to the end"},
        {"-3", nullptr, "\"-3\" is not a page number or a range of pages"},
        {"a-b", nullptr, "\"a-b\" is not a page number or a range of pages"},
        {"1-2-3", nullptr, "\"1-2-3\" is not a page number or a range of pages"},
        {"99999999999", nullptr, "\"99999999999\" is not a page number or a range of pages"},
        {"2147483647", "2147483647", nullptr},
        {"1-2147483648", nullptr, "\"1-2147483648\": pages are numbered up to 2147483647"},
        {"4294967295", nullptr, "\"4294967295\": pages are numbered up to 2147483647"},
    };
    // 100 parts are taken, a 101st is not.
    std::string parts = "2";
    // This builds "2,4,6,...,200": the first part plus 99 more gives exactly 100 parts. Each part
    // is larger than the one before, so only the count can make the appended ",1000" (part 101)
    // fail.
    for (int page = 2; page <= 100; ++page) parts += "," + std::to_string(page * 2);
    ASSERT_TRUE(parse_page_ranges(parts));
    EXPECT_EQ(parse_page_ranges(parts + ",1000").error(), "more than 100 parts in the page range text");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto ranges = parse_page_ranges(c.text);
        if (c.canonical != nullptr) {
            ASSERT_TRUE(ranges) << ranges.error();
            // Accepted ranges are rendered back to text and compared with the canonical form,
            // which checks parsing and printing together.
            EXPECT_EQ(page_ranges_text(*ranges), c.canonical);
        } else {
            ASSERT_FALSE(ranges);
            EXPECT_EQ(ranges.error(), c.error);
        }
    }
}

// Ranges held to a counted document mean the same on every print system: what lies past the end
// is dropped, and ranges that select none are refused naming the count.
TEST(PrintOptions, PageRangesHeldToTheDocument) {
    struct Case {
        const char* ranges;
        std::uint32_t pages;
        // The text of the held ranges on success, or the full refusal text on failure.
        std::string held;  // the ranges' text, or the refusal
    };
    // Traces for a 6-page document: "5-9" is cut to "5-6", "2,7-9" drops 7-9 entirely to give "2",
    // and "3-" closes to "3-6". Ranges selecting no page are refused with the count, using the
    // singular "page" for 1 and the plural for 0.
    const Case cases[] = {
        {"1-3,5", 6, "1-3,5"},
        {"5-9", 6, "5-6"},
        {"2,7-9", 6, "2"},
        {"3-", 6, "3-6"},
        {"6-", 6, "6"},
        {"7-9", 6, "Invalid print option pages: the document has 6 pages; 7-9 selects none"},
        {"2-", 1, "Invalid print option pages: the document has 1 page; 2- selects none"},
        {"1", 0, "Invalid print option pages: the document has 0 pages; 1 selects none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ranges) + " of " + std::to_string(c.pages));
        // Every range text here is valid, so the parse result is dereferenced without a check.
        const auto held = pages_within(*parse_page_ranges(c.ranges), c.pages);
        EXPECT_EQ(held ? page_ranges_text(*held) : held.error(), c.held);
        if (held) {
            // After holding, no open range remains: every range has a last page, bounded by the
            // count.
            EXPECT_TRUE(std::all_of(held->begin(), held->end(), [](const PageRange& range) { return range.last.has_value(); }));
        }
    }
}

TEST(PrintOptions, OnlyWhatThePrinterMustOfferIsCheckedAgainstIt) {
    // The custom-size limits appear in the refusal as 25.4x25.4 mm to 108x355.6 mm, that is,
    // minimum width and height followed by maximum width and height.
    PrinterCapabilities label;  // a monochrome, one-sided label printer with one paper and no trays
    label.papers = {{"4x6in", 101.6, 152.4}, {"62mm, endless", 62, 1000}};
    label.custom_paper = CustomPaperLimits{25.4, 25.4, 108, 355.6};
    struct Case {
        const char* json;
        bool needs_capabilities;  // whether the printer must be asked at all
        const char* error;        // nullptr: possible
    };
    // Bounds are inclusive: 108x25.4 sits on the edges and passes. 50x20 is under the 25.4 minimum
    // height, and 400x150 is over the 108 maximum width. Custom sizes, orientation, fit, pages,
    // one-sided and monochrome do not need the printer asked. A named paper, short-edge duplex,
    // color or a tray do, and each refusal lists what the printer offers.
    const Case cases[] = {
        {R"({"paper":"4x6in","orientation":"landscape","fit":"actual","pages":"1"})", true, nullptr},
        {R"({"orientation":"landscape","fit":"actual","pages":"1"})", false, nullptr},
        {R"({"paper":{"widthMm":50,"heightMm":30}})", false, nullptr},
        {R"({"paper":{"widthMm":108,"heightMm":25.4}})", false, nullptr},
        {R"({"paper":{"widthMm":400,"heightMm":150}})", false,
         "Printer 'Label' cannot print paper 400x150 mm (it accepts 25.4x25.4 mm to 108x355.6 mm)"},
        {R"({"paper":{"widthMm":50,"heightMm":20}})", false,
         "Printer 'Label' cannot print paper 50x20 mm (it accepts 25.4x25.4 mm to 108x355.6 mm)"},
        {R"({"duplex":"one-sided","color":"monochrome"})", false, nullptr},
        {R"({"paper":"A4"})", true, "Printer 'Label' cannot print paper A4 (it offers: \"4x6in\", \"62mm, endless\")"},
        {R"({"duplex":"short-edge"})", true, "Printer 'Label' cannot print duplex short-edge (it offers: one-sided)"},
        {R"({"color":"color"})", true, "Printer 'Label' cannot print color color (it offers: monochrome)"},
        {R"({"tray":"Upper"})", true, "Printer 'Label' cannot print tray Upper (it offers: none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto json = nlohmann::json::parse(c.json);
        const auto options = parse_print_options(&json);
        ASSERT_TRUE(options) << options.error();
        // "Label" is only the printer name placed in the refusal text.
        const auto checked = check_print_options(*options, label, "Label");
        if (c.error == nullptr) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
        // The capabilities are asked for exactly when a check depends on them.
        EXPECT_EQ(options_need_capabilities(*options), c.needs_capabilities);
    }
}

}  // namespace
}  // namespace corvanta
