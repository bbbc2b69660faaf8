// The installed printers, read through Get-Printer and given one status word each.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "powershell_runner.hpp"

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

// A listed printer with what Windows says of it: "WorkOffline" when it is set to work offline,
// else the enum name of its PrinterStatus ("PaperOut", "Offline", ...), "" when there is none.
struct PrinterState {
    PrinterInfo info;
    std::string condition;
};
Result<std::vector<PrinterState>> enumerate_printer_states(const PowerShellRunner& runner);
std::vector<PrinterState> parse_printer_states(std::string_view stdout_bytes);
Result<std::vector<PrinterInfo>> enumerate_printers();

// Reads Get-Printer's JSON output. Anything unreadable gives an empty list. The status word comes
// from MSFT_Printer's PrinterStatus: 8 Offline, 13 NotAvailable, 24 ServerUnknown and WorkOffline
// are "Offline"; 9 IOActive, 10 Busy, 11 Printing, 15 Processing "Printing"; 16 Initialization,
// 17 WarmingUp "Warming Up"; every other value (a jam, no paper, a paused queue) "Ready", where
// the job monitor catches a job that does not start.
std::vector<PrinterInfo> parse_printer_list(std::string_view stdout_bytes);

}  // namespace corvanta
