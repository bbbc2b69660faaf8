// The print strategy chain: stage the document, check the printer, print by the document's print
// verb, else SumatraPDF, else the agent's own web view, and follow each new job in the queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "print_environment.hpp"

namespace corvanta {

// The print verb's and Edge's scripts wait up to 30 s for their program themselves; the rest covers
// the start of Windows PowerShell 5.1 and of the program behind the verb on a slow machine.
inline constexpr std::chrono::seconds kScriptRouteLimit{90};

std::string primary_print_script(std::string_view path, std::string_view printer);
// "-silent", "-print-to", printer, ["-print-settings", "{settings}"], path. The settings, comma-joined:
// "{copies}x" for two copies or more, "paper={word}" or "paperkind={driver's number}", "portrait",
// "fit"/"shrink"/"noscale", "simplex"/"duplexlong"/"duplexshort", the page ranges ("1-3,5"),
// "color"/"monochrome", "bin={tray}". No copies and no options: no settings at all. What it has
// no words for (a custom size, landscape, an open range, a tray with a comma) is left out; the
// chain never starts it for the options sumatra_unsupported_options names.
std::vector<std::string> sumatra_arguments(std::string_view path, std::string_view printer, std::uint32_t copies,
                                           const PrintOptions& options = {});
// The names of the options SumatraPDF cannot apply, in the order of kOptionNames: a paper it has
// neither a word nor the driver's number for (a custom size), landscape, page ranges unless the
// document's pages were counted (`pages_counted`: the ranges are held to them and closed), a tray
// whose name holds a comma.
std::vector<std::string> sumatra_unsupported_options(const PrintOptions& options, bool pages_counted);

// The web view route alone: "Web view print is not available: {reason}" when the environment has no
// web view or the web view cannot print silently, "Web view print failed: {reason}" when it tried.
Result<void> print_with_web_view(const std::string& path, const std::string& printer, std::uint32_t copies,
                                 const PrintOptions& options, const PrintEnvironment& environment);

// The routes for a staged document on a checked printer: the job snapshot, the print verb per copy,
// SumatraPDF or the web view, each new job followed in the queue. A route that cannot apply the
// options steps aside with a progress line; when a route that applies options stepped aside and
// none after it printed: "No print route can apply these options: {names}".
Result<void> submit_document(const Submission& submission, const PrintEnvironment& environment);

// The whole print through the print workflow with this print system; "Successfully printed to
// {printer}" or an error text.
Result<std::string> print_document(const PrintRequest& request, const PrintEnvironment& environment);

}  // namespace corvanta
