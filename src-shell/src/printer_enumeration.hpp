// The installed printers, read through Get-Printer and given one status word each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "powershell_runner.hpp"
#include "print_backend.hpp"
#include "result.hpp"

namespace corvanta {

inline constexpr std::string_view kListPrintersCommand =
    "Get-Printer | Select-Object Name, PrinterStatus, WorkOffline | ConvertTo-Json";

// Lists the printers; the only error is "Failed to enumerate printers: {reason}".
Result<std::vector<PrinterInfo>> enumerate_printers(const PowerShellRunner& runner);
Result<std::vector<PrinterInfo>> enumerate_printers();

// Reads Get-Printer's JSON output. Anything unreadable gives an empty list.
std::vector<PrinterInfo> parse_printer_list(std::string_view stdout_bytes);

}  // namespace corvanta
