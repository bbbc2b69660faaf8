#include "powershell_print_backend.hpp"

#include "document_staging.hpp"
#include "platform/filesystem.hpp"
#include "print_chain.hpp"
#include "printer_enumeration.hpp"
#include "raw_spool.hpp"

namespace corvanta {

PowerShellPrintBackend::PowerShellPrintBackend(PrintEnvironment environment) : environment_(std::move(environment)) {}

PrintEnvironment PowerShellPrintBackend::with_progress(const ProgressSink& progress) const {
    PrintEnvironment environment = environment_;
    if (progress) environment.progress = progress;
    return environment;
}

Result<std::vector<PrinterInfo>> PowerShellPrintBackend::list_printers() {
    // A page waits on the answer: it goes ahead of the prints' questions.
    return enumerate_printers(as_quick_questions(environment_.powershell));
}

Result<std::vector<ListedPrinter>> PowerShellPrintBackend::printers_for_print() {
    auto states = enumerate_printer_states(environment_.powershell);
    if (!states) return fail(states.error());
    std::vector<ListedPrinter> listed;
    listed.reserve(states->size());
    for (auto& state : *states) listed.push_back({std::move(state.info), std::move(state.condition)});
    return listed;
}

Result<PrinterCapabilities> PowerShellPrintBackend::printer_capabilities(const std::string& printer) {
    if (!environment_.printer_capabilities) return PrintBackend::printer_capabilities(printer);
    return environment_.printer_capabilities(printer);
}

Result<StagedDocument> PowerShellPrintBackend::stage(const std::string& document, const ProgressSink& progress) {
    return stage_document(document, with_progress(progress));
}

Result<void> PowerShellPrintBackend::submit(const Submission& submission, const ProgressSink& progress) {
    const PrintEnvironment environment = with_progress(progress);
    if (submission.kind == Submission::Kind::Raw) return submit_raw_document(submission, environment);
    // The print verb would "print" an empty file, a FIFO or a missing path and report success:
    // what is no document is refused before any route, as the CUPS print system refuses it.
    const std::string& path = submission.document.path;
    if (auto document = environment.check_document ? environment.check_document(path) : platform::check_document_file(path);
        !document) {
        return document;
    }
    return submit_document(submission, environment);
}

}  // namespace corvanta
