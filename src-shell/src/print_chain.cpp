// The print chain: its routes are rows, tried in order. Copies: SumatraPDF and the web view print a
// count in one job; the print verb carries none, so it prints the document once per copy, each copy
// followed in the queue before the next starts. Options: a route that cannot apply every option set
// steps aside, and a print no route can apply fails rather than print otherwise than asked.
#include "print_chain.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>

#include "core/utf8_text.hpp"
#include "document_staging.hpp"
#include "job_monitor.hpp"
#include "platform/process.hpp"
#include "platform/temp_file.hpp"
#include "powershell_print_backend.hpp"
#include "print_requests.hpp"
#include "printer_enumeration.hpp"

namespace corvanta {
namespace {

Result<void> run_sumatra(const std::string& sumatra, const std::string& path, const std::string& printer,
                         std::uint32_t copies, const PrintOptions& options, const PrintEnvironment& environment) {
    environment.progress("Using Sumatra at: " + sumatra);
    // Its output is captured: SumatraPDF writes log lines that would otherwise land in the agent's
    // standard output between (and through) the progress lines.
    auto run = environment.run_program(sumatra, sumatra_arguments(path, printer, copies, options),
                                       environment.sumatra_limit);
    if (!run) {
        environment.progress("Failed to spawn Sumatra: " + run.error());
        return fail("Sumatra spawn failed: " + run.error());
    }
    // Killed at the limit with anything it started: a reader stuck in a driver dialog.
    if (run->timed_out) return fail("Sumatra timed out after " + std::to_string(environment.sumatra_limit.count()) + "s");
    if (run->exit_code == 0) return {};
    std::string text = "Sumatra exited with status: " + platform::exit_status_text(run->exit_code);
    if (auto reason = first_line(powershell_text(run->stderr_bytes)); !reason.empty()) text += " (" + reason + ")";
    return fail(text);
}

// SumatraPDF knows papers by a few names of its own and by no size: each name with the size it
// stands for, so that a printer's own name for the paper ("A4 210 x 297 mm", "Letter") can be
// matched by its size.
struct SumatraPaper {
    std::string_view word;
    double width_mm, height_mm;
};
constexpr SumatraPaper kSumatraPapers[] = {
    {"A2", 420, 594},          {"A3", 297, 420},         {"A4", 210, 297},
    {"A5", 148, 210},          {"A6", 105, 148},         {"letter", 215.9, 279.4},
    {"legal", 215.9, 355.6},   {"tabloid", 279.4, 431.8}, {"statement", 139.7, 215.9},
};

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// SumatraPDF's word for a named paper: by the size the printer gives it (drivers report tenths of
// a millimetre, so within half a millimetre), by the name where no size came with it. A custom
// size has no word: SumatraPDF takes no width and height.
std::optional<std::string_view> sumatra_paper_word(const Paper& paper) {
    if (paper.is_custom()) return std::nullopt;
    for (const SumatraPaper& known : kSumatraPapers) {
        const bool by_size = paper.width_mm > 0 && paper.height_mm > 0;
        const bool same = by_size ? std::abs(paper.width_mm - known.width_mm) <= 0.5 &&
                                        std::abs(paper.height_mm - known.height_mm) <= 0.5
                                  : same_text_ignoring_case(paper.name, known.word);
        if (same) return known.word;
    }
    return std::nullopt;
}

// The paper setting: SumatraPDF's word for it, else the driver's number for it ("paperkind=256"),
// which SumatraPDF hands the driver as it is. A custom size has neither.
std::optional<std::string> sumatra_paper_setting(const Paper& paper) {
    if (auto word = sumatra_paper_word(paper)) return "paper=" + std::string(*word);
    if (!paper.is_custom() && paper.driver_number != 0) return "paperkind=" + std::to_string(paper.driver_number);
    return std::nullopt;
}

// A tray goes to SumatraPDF by its name in "bin={name}": a comma would end the setting there. A
// name of digits alone ("2") is matched by SumatraPDF against the tray names first, so it is fine.
bool sumatra_can_name_tray(std::string_view tray) { return tray.find(',') == std::string_view::npos; }

// A range to the end of the document.
bool has_open_range(const std::vector<PageRange>& pages) {
    return std::any_of(pages.begin(), pages.end(), [](const PageRange& range) { return !range.last; });
}

// Each option name once, in the order of kOptionNames.
std::vector<std::string> in_option_order(const std::vector<std::string>& names) {
    std::vector<std::string> ordered;
    for (std::string_view known : kOptionNames) {
        if (std::find(names.begin(), names.end(), known) != names.end()) ordered.emplace_back(known);
    }
    return ordered;
}

constexpr std::string_view kNoWebViewText = "Web view print is not available: this program has no web view";

// The web view's failure as the chain's error. Its print page counts the document's pages, and a
// range that selects none is refused in the words every print system uses.
std::string web_view_failure(const WebViewPrintError& error) {
    if (error.kind == WebViewPrintError::Kind::NoPagesSelected) return error.reason;
    return "Web view print failed: " + error.reason;
}

// What a route left to the routes after it: nothing when every copy is printed, else why it
// printed no more (the chain's error when no route after it prints them).
struct RouteOutcome {
    std::string passed_on;
};

// One way to print a staged document, as a row of the chain.
struct PrintRoute {
    std::string_view name;  // as the progress lines call it
    bool applies_options;   // false: it applies none and steps aside whenever any is set
    // The names of the options it cannot apply; any name and it steps aside.
    std::function<std::vector<std::string>(const PrintOptions&)> cannot_apply;
    // Whether it is there at all, asked first: why not, or nothing. Empty: always there. A route
    // that is not there passes on without a word about options.
    std::function<std::optional<std::string>()> absent;
    // Prints some or all of the copies still to print; an error ends the chain.
    std::function<Result<RouteOutcome>()> run;
};

// The name the print routes give the job: the staged file's name, the last part of its path in
// either separator's form.
std::string staged_file_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string primary_print_script(std::string_view path, std::string_view printer) {
    // The printer stands in double quotes inside the argument: the shell splits the verb's
    // parameters at spaces, so a handler of the usual form "%1" "%2" would otherwise get "HP" of
    // "HP LaserJet 400". Once Start-Process has handed the verb over the print is on its way: no
    // process object (the verb went to a program that was already running), a program still open
    // after 30 s or one that already left all count as handed over; only a verb that cannot be
    // started fails, so the fallbacks never print a second copy.
    return "try { $p = Start-Process -FilePath " + single_quoted(path) + " -Verb PrintTo -ArgumentList '\"" +
           escape_single_quotes(printer) +
           "\"' -WindowStyle Hidden -PassThru -ErrorAction Stop; if ($p -ne $null) { Wait-Process -Id $p.Id "
           "-Timeout 30 -ErrorAction SilentlyContinue }; exit 0 } catch { Write-Error $_.Exception.Message; exit 2 }";
}

Result<void> print_with_web_view(const std::string& path, const std::string& printer, std::uint32_t copies,
                                 const PrintOptions& options, const PrintEnvironment& environment) {
    if (!environment.web_view_print) return fail(std::string(kNoWebViewText));
    environment.progress("Using web view print to: " + printer);
    auto printed = environment.web_view_print(path, printer, copies, options);
    if (printed) {
        environment.progress("Web view print succeeded.");
        return {};
    }
    if (printed.error().kind == WebViewPrintError::Kind::NotAvailable)
        return fail("Web view print is not available: " + printed.error().reason);
    return fail(web_view_failure(printed.error()));
}

std::vector<std::string> sumatra_unsupported_options(const PrintOptions& options, bool pages_counted) {
    std::vector<std::string> names;
    if (options.paper && !sumatra_paper_setting(*options.paper)) names.emplace_back("paper");
    // It hands the driver a portrait sheet and turns each page onto it, shrunk.
    if (options.orientation == Orientation::Landscape) names.emplace_back("orientation");
    // A range past the end of the document makes it print its last page instead, and its ranges
    // have two ends: it is given only ranges already held to the document's counted pages.
    if (!options.pages.empty() && (!pages_counted || has_open_range(options.pages))) names.emplace_back("pages");
    if (options.tray && !sumatra_can_name_tray(*options.tray)) names.emplace_back("tray");
    return names;
}

std::vector<std::string> sumatra_arguments(std::string_view path, std::string_view printer, std::uint32_t copies,
                                           const PrintOptions& options) {
    // -silent: on an unattended computer no "Error" or "Printing problem." box may wait for a click.
    std::vector<std::string> args{"-silent", "-print-to", std::string(printer)};
    std::vector<std::string> settings;
    if (copies >= 2) settings.push_back(std::to_string(copies) + "x");
    if (options.paper) {
        if (auto setting = sumatra_paper_setting(*options.paper)) settings.push_back(std::move(*setting));
    }
    if (options.orientation == Orientation::Portrait) settings.emplace_back(option_word(*options.orientation));
    if (options.fit) settings.emplace_back(*options.fit == Fit::Actual ? "noscale" : option_word(*options.fit));
    if (options.duplex) {
        settings.emplace_back(*options.duplex == Duplex::LongEdge    ? "duplexlong"
                              : *options.duplex == Duplex::ShortEdge ? "duplexshort"
                                                                     : "simplex");
    }
    if (!options.pages.empty() && !has_open_range(options.pages)) settings.push_back(page_ranges_text(options.pages));
    if (options.color) settings.emplace_back(option_word(*options.color));
    if (options.tray && sumatra_can_name_tray(*options.tray)) settings.push_back("bin=" + *options.tray);
    if (!settings.empty()) {
        args.emplace_back("-print-settings");
        std::string joined;
        for (const auto& part : settings) joined += (joined.empty() ? "" : ",") + part;
        args.push_back(std::move(joined));
    }
    args.emplace_back(path);
    return args;
}

Result<void> submit_document(const Submission& submission, const PrintEnvironment& environment) {
    const std::string& printer = submission.printer;
    const StagedDocument& staged = submission.document;
    const PrintOptions& options = submission.options;
    const std::string staged_name = staged_file_name(staged.path);

    // 0 and 1 both mean one copy.
    std::uint32_t remaining = std::max<std::uint32_t>(submission.copies, 1);
    std::vector<JobId> snapshot = list_job_ids(printer, environment);
    const auto next_copy = [&]() -> Result<void> {
        auto followed = follow_print_job(printer, snapshot, staged_name, environment);
        if (!followed) return followed;
        if (--remaining > 0) snapshot = list_job_ids(printer, environment);
        return {};
    };
    // A route that prints all copies still to print in one job: that job followed once.
    const auto printed_in_one_job = [&](Result<void> printed) -> Result<RouteOutcome> {
        if (!printed) return fail(printed.error());
        remaining = 1;
        if (auto done = next_copy(); !done) return fail(done.error());
        return RouteOutcome{};
    };

    std::optional<std::string> sumatra;
    const PrintRoute routes[] = {
        {
            "Print verb",
            false,
            [](const PrintOptions& set) { return set.names(); },
            {},
            // Once per copy, for as long as it works; the routes after it print whatever it did not.
            [&]() -> Result<RouteOutcome> {
                // A double quote in the printer name cannot be quoted for the verb's parameters.
                if (printer.find('"') != std::string::npos) {
                    environment.progress("Print verb skipped: the printer name contains a double quote");
                    return RouteOutcome{"the printer name contains a double quote"};
                }
                while (remaining > 0) {
                    // A run stopped at its limit counts as failed, like any other failure of the verb.
                    auto primary = environment.powershell(primary_print_script(staged.path, printer),
                                                          {kScriptRouteLimit, {}, PowerShellRoute::OwnProcess});
                    if (!primary || primary->stopped || primary->exit_code != 0) {
                        return RouteOutcome{"the print verb failed"};
                    }
                    environment.progress("Primary PrintTo succeeded.");
                    if (auto done = next_copy(); !done) return fail(done.error());
                }
                return RouteOutcome{};
            },
        },
        {
            "Sumatra",
            true,
            [&](const PrintOptions& set) { return sumatra_unsupported_options(set, submission.page_count.has_value()); },
            [&]() -> std::optional<std::string> {
                sumatra = environment.locate_sumatra();
                if (sumatra) return std::nullopt;
                environment.progress("Sumatra executable not found in bundle or PATH; skipping Sumatra fallback");
                return "Sumatra executable not found in bundle or PATH";
            },
            // Once a reader is found its outcome is the chain's: no route is tried after it.
            [&]() -> Result<RouteOutcome> {
                return printed_in_one_job(run_sumatra(*sumatra, staged.path, printer, remaining, options, environment));
            },
        },
        {
            "Web view print",
            true,
            // It chooses paper, sides, colour and copies, and its print page draws the pages, their
            // scale and orientation; a tray it cannot choose.
            [](const PrintOptions& set) {
                return set.tray ? std::vector<std::string>{"tray"} : std::vector<std::string>{};
            },
            [&]() -> std::optional<std::string> {
                if (environment.web_view_print) return std::nullopt;
                return std::string(kNoWebViewText);
            },
            [&]() -> Result<RouteOutcome> {
                environment.progress("Using web view print to: " + printer);
                auto printed = environment.web_view_print(staged.path, printer, remaining, options);
                if (printed) {
                    environment.progress("Web view print succeeded.");
                    return printed_in_one_job({});
                }
                // Nothing was tried: as if there were no web view.
                if (printed.error().kind == WebViewPrintError::Kind::NotAvailable) {
                    return RouteOutcome{"Web view print is not available: " + printed.error().reason};
                }
                return fail(web_view_failure(printed.error()));
            },
        },
    };

    // The options each route that applies options could not apply: the verb, which applies none,
    // would name them all and say nothing.
    std::vector<std::string> not_applied;
    std::string passed_on;
    for (const PrintRoute& route : routes) {
        if (remaining == 0) break;
        if (route.absent) {
            if (auto why = route.absent()) {
                passed_on = std::move(*why);
                continue;
            }
        }
        if (!options.empty()) {
            if (auto cannot = route.cannot_apply(options); !cannot.empty()) {
                if (route.applies_options) {
                    environment.progress(std::string(route.name) + " skipped: it cannot apply these options: " +
                                         comma_joined(cannot));
                    not_applied.insert(not_applied.end(), cannot.begin(), cannot.end());
                } else {
                    environment.progress(std::string(route.name) + " skipped: it cannot apply print options");
                }
                continue;
            }
        }
        auto outcome = route.run();
        if (!outcome) return fail(outcome.error());
        passed_on = std::move(outcome->passed_on);
    }
    if (remaining == 0) return {};
    if (!not_applied.empty()) return fail("No print route can apply these options: " + comma_joined(in_option_order(not_applied)));
    return fail(passed_on);
}

Result<std::string> print_document(const PrintRequest& request, const PrintEnvironment& environment) {
    PowerShellPrintBackend backend(environment);
    return print_request(backend, request, environment.progress);
}

}  // namespace corvanta
