// Raw printing on Windows: the document's bytes go to the spooler as one RAW job (no driver
// rendering, no PowerShell), and the job the spooler names is followed in the queue like the
// jobs of the print chain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "platform/spooler.hpp"
#include "print_environment.hpp"

namespace corvanta {

// Opens the printer, starts a RAW document titled `title`, writes `data` `copies` times (0 and 1
// once) in one page and ends the document. The spooler's job ID, or "Raw print failed: {call}:
// {reason}" naming the failing winspool call; a job that was started is canceled.
Result<std::uint32_t> spool_raw(platform::Spooler& spooler, const std::string& printer, const std::string& title,
                                std::string_view data, std::uint32_t copies);

// The raw submission: reads the staged document (a non-empty regular file of at most 64 MiB),
// spool_raw and following the job.
Result<void> submit_raw_document(const Submission& submission, const PrintEnvironment& environment);

// The whole raw print through the print workflow with this print system.
Result<std::string> print_raw_document(const RawPrintRequest& request, const PrintEnvironment& environment);

}  // namespace corvanta
