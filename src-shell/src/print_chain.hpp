// The print strategy chain: stage the document, check the printer, print by the document's print
// verb, else SumatraPDF, else the agent's own web view, and follow each new job in the queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "print_backend.hpp"
#include "print_environment.hpp"
#include "result.hpp"

namespace corvanta {

// The print verb's and Edge's scripts wait up to 30 s for their program themselves; the rest covers
// the start of Windows PowerShell 5.1 and of the program behind the verb on a slow machine.
inline constexpr std::chrono::seconds kScriptRouteLimit{90};

std::string primary_print_script(std::string_view path, std::string_view printer);
// "-print-to", printer, ["-print-settings", "{copies}x" for two copies or more], path.
std::vector<std::string> sumatra_arguments(std::string_view path, std::string_view printer, std::uint32_t copies);

// The web view route alone: "Web view print is not available: {reason}" when the environment has no
// web view or the web view cannot print silently, "Web view print failed: {reason}" when it tried.
Result<void> print_with_web_view(const std::string& path, const std::string& printer, std::uint32_t copies,
                                 const PrintOptions& options, const PrintEnvironment& environment);

// The routes for a staged document on a checked printer: the job snapshot, the print verb per copy,
// SumatraPDF or the web view, each new job followed in the queue.
Result<void> submit_document(const Submission& submission, const PrintEnvironment& environment);

// The whole print through the print workflow with this print system; "Successfully printed to
// {printer}" or an error text.
Result<std::string> print_document(const PrintRequest& request, const PrintEnvironment& environment);

}  // namespace corvanta
