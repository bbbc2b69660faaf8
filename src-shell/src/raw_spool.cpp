#include "raw_spool.hpp"

#include <algorithm>

#include "document_staging.hpp"
#include "job_monitor.hpp"
#include "platform/filesystem.hpp"
#include "powershell_print_backend.hpp"
#include "print_requests.hpp"

namespace corvanta {
namespace {

std::string raw_failure(std::string_view call, const std::string& reason) {
    return "Raw print failed: " + std::string(call) + ": " + reason;
}

}  // namespace

Result<std::uint32_t> spool_raw(platform::Spooler& spooler, const std::string& printer, const std::string& title,
                                std::string_view data, std::uint32_t copies) {
    if (auto opened = spooler.open_printer(printer); !opened) return fail(raw_failure("OpenPrinterW", opened.error()));
    auto job = spooler.start_doc(title);
    if (!job) {
        (void)spooler.close_printer();
        return fail(raw_failure("StartDocPrinterW", job.error()));
    }
    // Once the document has started, any failure deletes the job, so that a half-written receipt
    // never reaches the printer, and closes the printer.
    const auto abandon = [&](std::string_view call, const std::string& reason) -> Result<std::uint32_t> {
        (void)spooler.cancel_job(*job);
        (void)spooler.end_doc();
        (void)spooler.close_printer();
        return fail(raw_failure(call, reason));
    };
    if (auto page = spooler.start_page(); !page) return abandon("StartPagePrinter", page.error());
    // A raw printer has no copy count of its own: the copies are the data again, in the same job.
    for (std::uint32_t copy = 0; copy < std::max<std::uint32_t>(copies, 1); ++copy) {
        std::string_view rest = data;
        while (!rest.empty()) {
            auto written = spooler.write(rest);
            if (!written) return abandon("WritePrinter", written.error());
            // WritePrinter may take part of the data; one that takes none would loop for ever.
            if (*written == 0) return abandon("WritePrinter", "the spooler accepted no bytes");
            rest.remove_prefix(std::min<std::size_t>(*written, rest.size()));
        }
    }
    if (auto page = spooler.end_page(); !page) return abandon("EndPagePrinter", page.error());
    if (auto ended = spooler.end_doc(); !ended) {
        (void)spooler.cancel_job(*job);
        (void)spooler.close_printer();
        return fail(raw_failure("EndDocPrinter", ended.error()));
    }
    // The job is complete in the queue; without a handle it can no longer be deleted.
    if (auto closed = spooler.close_printer(); !closed) return fail(raw_failure("ClosePrinter", closed.error()));
    return *job;
}

Result<void> submit_raw_document(const Submission& submission, const PrintEnvironment& environment) {
    const std::string& printer = submission.printer;
    auto data = platform::read_document_file(submission.document.path, kMaxRawBytes, kRawTooLargeText);
    if (!data) {
        if (data.error().starts_with("cannot ")) return fail("Raw print failed: " + data.error());
        return fail(data.error());
    }

    auto spooler = environment.spooler ? environment.spooler() : platform::system_spooler();
    const std::string title = submission.title.empty() ? std::string(kDefaultRawTitle) : submission.title;
    auto job = spool_raw(*spooler, printer, title, *data, submission.copies);
    if (!job) return fail(job.error());
    std::string().swap(*data);

    return follow_job(printer, static_cast<JobId>(*job), environment);
}

Result<std::string> print_raw_document(const RawPrintRequest& request, const PrintEnvironment& environment) {
    PowerShellPrintBackend backend(environment);
    return print_raw_request(backend, request, environment.progress);
}

}  // namespace corvanta
