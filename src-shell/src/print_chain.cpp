// The print chain. Copies: SumatraPDF and the web view print a count in one job; the print verb
// carries none, so it prints the document once per copy, each copy followed in the queue before the
// next starts.
#include "print_chain.hpp"

#include <algorithm>

#include "document_staging.hpp"
#include "job_monitor.hpp"
#include "platform/process.hpp"
#include "powershell_print_backend.hpp"
#include "print_requests.hpp"
#include "platform/temp_file.hpp"
#include "printer_enumeration.hpp"
#include "utf8_text.hpp"

namespace corvanta {
namespace {

Result<void> run_sumatra(const std::string& sumatra, const std::string& path, const std::string& printer,
                         std::uint32_t copies, const PrintEnvironment& environment) {
    environment.progress("Using Sumatra at: " + sumatra);
    // Its output is captured: SumatraPDF writes log lines that would otherwise land in the agent's
    // standard output between (and through) the progress lines.
    auto run = environment.run_program(sumatra, sumatra_arguments(path, printer, copies), environment.sumatra_limit);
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
    if (!environment.web_view_print) return fail("Web view print is not available: this program has no web view");
    environment.progress("Using web view print to: " + printer);
    auto printed = environment.web_view_print(path, printer, copies, options);
    if (printed) {
        environment.progress("Web view print succeeded.");
        return {};
    }
    if (printed.error().kind == WebViewPrintError::Kind::NotAvailable)
        return fail("Web view print is not available: " + printed.error().reason);
    return fail("Web view print failed: " + printed.error().reason);
}

std::vector<std::string> sumatra_arguments(std::string_view path, std::string_view printer, std::uint32_t copies) {
    // -silent: on an unattended computer no "Error" or "Printing problem." box may wait for a click.
    std::vector<std::string> args{"-silent", "-print-to", std::string(printer)};
    if (copies >= 2) {
        args.emplace_back("-print-settings");
        args.push_back(std::to_string(copies) + "x");
    }
    args.emplace_back(path);
    return args;
}

Result<void> submit_document(const Submission& submission, const PrintEnvironment& environment) {
    const std::string& printer = submission.printer;
    const StagedDocument& staged = submission.document;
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

    // The print verb, once per copy, for as long as it works. A double quote in the printer name
    // cannot be quoted for the verb's parameters, so such a printer goes straight to the fallbacks.
    const bool verb_can_name_printer = printer.find('"') == std::string::npos;
    if (!verb_can_name_printer) environment.progress("Print verb skipped: the printer name contains a double quote");
    while (verb_can_name_printer && remaining > 0) {
        // A run stopped at its limit counts as failed, like any other failure of the verb.
        auto primary = environment.powershell(primary_print_script(staged.path, printer), {kScriptRouteLimit});
        if (!primary || primary->stopped || primary->exit_code != 0) break;
        environment.progress("Primary PrintTo succeeded.");
        if (auto done = next_copy(); !done) return done;
    }

    // The fallbacks print whatever the verb did not.
    if (remaining > 0) {
        if (auto sumatra = environment.locate_sumatra()) {
            // Once a reader is found its outcome is the chain's; the web view is not tried after it.
            if (auto printed = run_sumatra(*sumatra, staged.path, printer, remaining, environment); !printed) {
                return printed;
            }
            remaining = 1;  // one job carries all copies
            if (auto done = next_copy(); !done) return done;
        } else {
            environment.progress("Sumatra executable not found in bundle or PATH; skipping Sumatra fallback");
            // The web view prints every copy in one job, followed once.
            if (auto printed = print_with_web_view(staged.path, printer, remaining, submission.options, environment);
                !printed) {
                return printed;
            }
            remaining = 1;
            if (auto done = next_copy(); !done) return done;
        }
    }
    return {};
}

Result<std::string> print_document(const PrintRequest& request, const PrintEnvironment& environment) {
    PowerShellPrintBackend backend(environment);
    return print_request(backend, request, environment.progress);
}

}  // namespace corvanta
