// Following a print in the printer's Windows queue: the snapshot of job IDs taken before printing,
// the search for the new job, and the watch over its status until it leaves the queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "print_environment.hpp"
#include "result.hpp"

namespace corvanta {

using JobId = std::int32_t;

inline constexpr std::chrono::seconds kDetectionLimit{5};
inline constexpr std::chrono::milliseconds kDetectionSleep{500};
inline constexpr std::chrono::seconds kMonitorLimit{60};
inline constexpr std::chrono::seconds kMonitorSleep{1};
// Get-PrintJob answers within seconds even for a network printer's queue; the limit only catches a
// wedged spooler (and covers a slow start of Windows PowerShell 5.1).
inline constexpr std::chrono::seconds kJobQueryLimit{30};

std::string list_jobs_command(std::string_view printer);
std::string job_status_command(std::string_view printer, JobId id);

// Reads the job listing's output: a bare integer (one job) or an array of integers. Anything else
// gives an empty list; IDs beyond 32 bits keep their low 32 bits.
std::vector<JobId> parse_job_ids(std::string_view stdout_bytes);

// A numeric JobStatus (Windows PowerShell 5.1 writes the spooler's flags as a number) as the flag
// names joined by ", " in the spooler's bit order: 18 is "Error, Printing". Anything else is "".
std::string job_status_flags_text(const nlohmann::json& flags);

// The printer's job IDs in queue order. Never fails: any trouble gives an empty list.
std::vector<JobId> list_job_ids(const std::string& printer, const PrintEnvironment& environment);

// Waits up to 5 s for a job that is not in `snapshot`, then follows it every second until it leaves
// the queue (success), shows a failing status, or stays more than 60 s. Errors:
// "Print job failed with status: {status}", "Timed out waiting for print job to complete".
Result<void> follow_print_job(const std::string& printer, const std::vector<JobId>& snapshot,
                              const PrintEnvironment& environment);

// Follows a job whose ID is already known (the spooler named it when the job was created): the
// watch of follow_print_job without the search, with the same texts and limits.
Result<void> follow_job(const std::string& printer, JobId id, const PrintEnvironment& environment);

}  // namespace corvanta
