// The installed printers, read through Get-Printer and given one status word each.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "powershell_runner.hpp"
#include "print_backend.hpp"
#include "result.hpp"

namespace corvanta {

inline constexpr std::string_view kListPrintersCommand =
    "Get-Printer | Select-Object Name, PrinterStatus, WorkOffline | ConvertTo-Json";

// Get-Printer answers in a second or two; Windows PowerShell 5.1 may take several seconds to start
// on a cold or busy machine. A listing still running after a minute waits on a wedged spooler.
inline constexpr std::chrono::seconds kListingLimit{60};

// Lists the printers; the only error is "Failed to enumerate printers: {reason}", where {reason} is
// the launch failure, the time limit's text, or, for a run that failed (non-zero exit, nothing but
// white space on standard output), the first line of its standard error.
Result<std::vector<PrinterInfo>> enumerate_printers(const PowerShellRunner& runner);
Result<std::vector<PrinterInfo>> enumerate_printers();

// Reads Get-Printer's JSON output. Anything unreadable gives an empty list.
std::vector<PrinterInfo> parse_printer_list(std::string_view stdout_bytes);

}  // namespace corvanta
