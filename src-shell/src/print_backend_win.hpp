// The Windows print system: printers through Get-Printer, prints through the PowerShell strategy
// chain (print verb, SumatraPDF, the agent's web view) with the job followed in the queue. Portable
// code; it runs on Linux too against a PowerShell stand-in, which is how its tests reach it there.
#pragma once

#include "print_backend.hpp"
#include "print_environment.hpp"

namespace corvanta {

class PowerShellPrintBackend final : public PrintBackend {
public:
    explicit PowerShellPrintBackend(PrintEnvironment environment = PrintEnvironment::production());

    Result<std::vector<PrinterInfo>> list_printers() override;
    // The environment's progress output is replaced by `progress` for this print, unless it is empty.
    Result<std::string> print(const PrintRequest& request, const ProgressSink& progress) override;
    // Natively through the spooler as a RAW job, not through PowerShell; the job is followed with
    // the same monitor.
    Result<std::string> print_raw(const RawPrintRequest& request, const ProgressSink& progress) override;

private:
    PrintEnvironment environment_;
};

}  // namespace corvanta
