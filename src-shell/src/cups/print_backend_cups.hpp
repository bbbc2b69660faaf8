// The CUPS print system: lists the destinations of the CUPS server that libcups finds (CUPS_SERVER,
// client.conf, else the local scheduler), sends a staged document's bytes as they are (raw documents
// in the raw format, so that no filter touches them) with a document's print options as IPP job
// attributes, and follows the job CUPS names by its ID until it has completed, failed or run out of
// time; one that does not start in time is cancelled. A printer's capabilities are what the
// scheduler reports of the destination (cupsCopyDestInfo).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "cups/http_download.hpp"
#include "platform/clock.hpp"

namespace corvanta {

// What the CUPS print system takes from the outside world; tests shorten the limits and the
// polling so that a held job runs out of time in seconds.
struct CupsSettings {
    Clock* clock = nullptr;  // nullptr: system_clock()
    // A job that has not started printing this long after CUPS accepted it (pending, held, or
    // processing on a stopped, paperless or jammed printer) is cancelled.
    std::chrono::milliseconds job_limit{std::chrono::seconds{60}};
    // A job that is printing at job_limit is followed this long after its acceptance, with a
    // progress line every printing_progress_every.
    std::chrono::milliseconds printing_limit{std::chrono::minutes{30}};
    std::chrono::milliseconds printing_progress_every{std::chrono::seconds{30}};
    // Every wait for the scheduler (connecting, each answer) ends after this: a cupsd that is
    // stopped still accepts connections and never answers.
    std::chrono::milliseconds server_timeout{std::chrono::seconds{10}};
    // How often the job's state is read at most; the first reads come sooner (10 ms, doubling up
    // to this). One IPP request on an open connection costs well under a millisecond of the
    // scheduler's time, so the agent can notice a finished job sooner than the one-second polling
    // of the Windows queue.
    std::chrono::milliseconds poll_interval{100};
    DownloadLimits download;
    std::function<Result<std::filesystem::path>()> temp_directory;  // empty: platform::temp_directory
    std::function<Result<std::string>()> new_id;                    // empty: platform::new_uuid_v4
};

// PrinterStatus from what CUPS reports for a destination: printer-state (3 idle, 4 processing,
// 5 stopped), printer-is-accepting-jobs and printer-state-reasons (comma-separated keywords, each
// possibly with a -report/-warning/-error suffix).
PrinterStatus cups_printer_status(int printer_state, bool accepting_jobs, std::string_view state_reasons);

std::unique_ptr<PrintBackend> make_cups_print_backend(CupsSettings settings = {});

}  // namespace corvanta
