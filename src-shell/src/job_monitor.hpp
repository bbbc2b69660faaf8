// Following a print in the printer's Windows queue: the snapshot of job IDs taken before printing,
// the search for our new job (by the staged file's name), and the watch over it until it leaves the
// queue; a job that never started printing is removed at the limit, so it cannot print later.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "print_environment.hpp"

namespace corvanta {

using JobId = std::int32_t;

inline constexpr std::chrono::seconds kDetectionLimit{5};
inline constexpr std::chrono::milliseconds kDetectionSleep{500};
// The monitor's limits are the environment's JobWatchLimits: a job that has not started printing
// 60 s after it was found is removed; a printing one is followed up to 30 minutes (a long document
// on a slow printer), with a progress line every 30 s.
inline constexpr std::chrono::seconds kMonitorSleep{1};
// Get-PrintJob answers within seconds even for a network printer's queue; the limit only catches a
// wedged spooler (and covers a slow start of Windows PowerShell 5.1).
inline constexpr std::chrono::seconds kJobQueryLimit{30};

// One job of the listing.
struct QueuedJob {
    JobId id = 0;
    std::string document_name;  // the title the printing program gave the job
    std::string status;         // JobStatus as text ("" when there is none)
    std::int64_t pages_printed = 0;

    bool operator==(const QueuedJob&) const = default;
};

// The one listing behind the snapshot, the search for the new job and every status read.
std::string list_jobs_command(std::string_view printer);
std::string remove_job_command(std::string_view printer, JobId id);

// Reads the listing's output: nothing (no jobs), one object or an array of objects. Entries without
// an integer ID are skipped; IDs beyond 32 bits keep their low 32 bits. Output that is not JSON is
// an error: it says nothing about the queue.
Result<std::vector<QueuedJob>> parse_job_listing(std::string_view stdout_bytes);

// Runs the listing. Only a run that exits 0 with readable output is an answer; the error texts say
// why a run is none (launch failure, time limit, the first line of standard error, unreadable output).
Result<std::vector<QueuedJob>> read_job_listing(const std::string& printer, const PrintEnvironment& environment);

// True when `document_name` holds `staged_name`, compared without regard to ASCII case.
bool job_carries_name(std::string_view document_name, std::string_view staged_name);

// "Print job {id} did not start within {n} s and was removed from the queue: {reason}".
std::string job_removed_text(long long id, std::chrono::seconds limit, std::string_view reason);

// A numeric JobStatus (Windows PowerShell 5.1 writes the spooler's flags as a number) as the flag
// names joined by ", " in the spooler's bit order: 18 is "Error, Printing". Anything else is "".
std::string job_status_flags_text(const nlohmann::json& flags);

// The printer's job IDs in queue order. Never fails: any trouble gives an empty list.
std::vector<JobId> list_job_ids(const std::string& printer, const PrintEnvironment& environment);

// Waits up to 5 s for a job that is not in `snapshot` (the one whose document name carries
// `staged_name` when there is one, else the first), then reads the listing every second until the
// job has left it (success). A read that fails is retried, never taken as success. More than 60 s
// after it was found, a job that is not printing is removed; a printing one is followed up to 30
// minutes. Errors: "Print job failed with status: {status}", job_removed_text(...), "Timed out
// waiting for print job to complete" (still printing after 30 minutes; it stays in the queue).
Result<void> follow_print_job(const std::string& printer, const std::vector<JobId>& snapshot,
                              std::string_view staged_name, const PrintEnvironment& environment);

// Follows a job whose ID is already known (the spooler named it when the job was created): the
// watch of follow_print_job without the search, with the same texts and limits.
Result<void> follow_job(const std::string& printer, JobId id, const PrintEnvironment& environment);

}  // namespace corvanta
