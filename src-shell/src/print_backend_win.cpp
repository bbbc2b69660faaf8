/*
 * Implements the Windows print system by passing each call to printer enumeration, the print chain
 * or the raw spool path, using the stored PrintEnvironment.
 */
#include "print_backend_win.hpp"

#include "print_chain.hpp"
#include "printer_enumeration.hpp"
#include "raw_spool.hpp"

namespace corvanta {

PowerShellPrintBackend::PowerShellPrintBackend(PrintEnvironment environment) : environment_(std::move(environment)) {}

Result<std::vector<PrinterInfo>> PowerShellPrintBackend::list_printers() {
    return enumerate_printers(environment_.powershell);
}

Result<std::string> PowerShellPrintBackend::print(const PrintRequest& request, const ProgressSink& progress) {
    // With no sink, the stored environment is used as it is and nothing is copied.
    if (!progress) return print_document(request, environment_);
    // A copy per print: prints run side by side, each with its own sink.
    PrintEnvironment environment = environment_;
    environment.progress = progress;
    return print_document(request, environment);
}

// This follows the same rule as print(): the environment is copied only when a sink replaces its
// progress output.
Result<std::string> PowerShellPrintBackend::print_raw(const RawPrintRequest& request, const ProgressSink& progress) {
    if (!progress) return print_raw_document(request, environment_);
    PrintEnvironment environment = environment_;
    environment.progress = progress;
    return print_raw_document(request, environment);
}

}  // namespace corvanta
