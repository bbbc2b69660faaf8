// The Windows print system: printers through Get-Printer, prints through the PowerShell strategy
// chain (print verb, SumatraPDF, the agent's web view) with the job followed in the queue, raw data
// through the spooler. Portable code; it runs on Linux too against a PowerShell stand-in, which is
// how its tests reach it there.
#pragma once

#include "core/print_backend.hpp"
#include "print_environment.hpp"

namespace corvanta {

class PowerShellPrintBackend final : public PrintBackend {
public:
    explicit PowerShellPrintBackend(PrintEnvironment environment = PrintEnvironment::production());

    Result<std::vector<PrinterInfo>> list_printers() override;
    // With the printer's condition ("WorkOffline", "NotAvailable", ...) for an offline printer.
    Result<std::vector<ListedPrinter>> printers_for_print() override;
    // The environment's native description of the printer, where it has one.
    Result<PrinterCapabilities> printer_capabilities(const std::string& printer) override;
    // Each call's progress goes to `progress`, unless it is empty (then to the environment's).
    Result<StagedDocument> stage(const std::string& document, const ProgressSink& progress) override;
    // Documents through the strategy chain; raw data natively through the spooler as a RAW job, not
    // through PowerShell. Either job is followed with the same monitor.
    Result<void> submit(const Submission& submission, const ProgressSink& progress) override;

private:
    // A copy per call: prints run side by side, each with its own sink.
    PrintEnvironment with_progress(const ProgressSink& progress) const;

    PrintEnvironment environment_;
};

}  // namespace corvanta
