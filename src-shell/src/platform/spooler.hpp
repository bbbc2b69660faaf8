// The Windows spooler's calls for one raw print job, behind an interface: the product uses
// winspool (spooler_win.cpp), tests a fake with a switch for each failing call. Each call's error
// is the OS's text form "{message} (os error {code})".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanta::platform {

class Spooler {
public:
    virtual ~Spooler() = default;
    virtual Result<void> open_printer(const std::string& printer) = 0;  // OpenPrinterW
    // StartDocPrinterW with the data type "RAW"; the job ID the spooler gave the document.
    virtual Result<std::uint32_t> start_doc(const std::string& title) = 0;
    virtual Result<void> start_page() = 0;                                // StartPagePrinter
    // WritePrinter: how many of `bytes` the spooler took, which may be fewer than offered.
    virtual Result<std::uint32_t> write(std::string_view bytes) = 0;
    virtual Result<void> end_page() = 0;                                  // EndPagePrinter
    virtual Result<void> end_doc() = 0;                                   // EndDocPrinter
    virtual Result<void> cancel_job(std::uint32_t job_id) = 0;           // SetJobW, JOB_CONTROL_DELETE
    virtual Result<void> close_printer() = 0;                             // ClosePrinter
};

// The system's spooler; where there is none (POSIX builds of the Windows print system), every
// call fails with "the Windows spooler is not available here".
std::unique_ptr<Spooler> system_spooler();

}  // namespace corvanta::platform
