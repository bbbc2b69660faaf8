// The job monitor: Get-PrintJob through PowerShell, read as JSON, polled on the environment's clock;
// Remove-PrintJob for a job that never started.
#include "job_monitor.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/utf8_text.hpp"
#include "platform/process.hpp"

namespace corvanta {
namespace {

// A query's output: nothing printed, not JSON, or the JSON value.
struct QueryOutput {
    bool empty = false;
    nlohmann::json value;  // discarded when the text is not JSON
};

QueryOutput read_query_output(std::string_view stdout_bytes) {
    const std::string text = powershell_text(stdout_bytes);
    if (is_blank(text)) return {true, {}};
    return {false, nlohmann::json::parse(text, nullptr, false)};
}

std::optional<JobId> as_job_id(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<JobId>(static_cast<std::uint32_t>(number));
    }
    if (value.is_number_integer()) {
        return static_cast<JobId>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    }
    return std::nullopt;
}

std::string read_status(const nlohmann::json& entry) {
    const auto member = entry.find("JobStatus");
    if (member == entry.end()) return {};
    if (member->is_string()) return member->get<std::string>();
    // Windows PowerShell 5.1 writes the spooler's flags as a number.
    if (member->is_number_integer()) return job_status_flags_text(*member);
    return {};
}

std::int64_t read_pages(const nlohmann::json& entry) {
    const auto member = entry.find("PagesPrinted");
    if (member == entry.end() || !member->is_number_integer()) return 0;
    if (member->is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(member->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    }
    return std::max<std::int64_t>(member->get<std::int64_t>(), 0);
}

std::optional<QueuedJob> read_entry(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto id_member = entry.find("ID");
    if (id_member == entry.end()) return std::nullopt;
    const auto id = as_job_id(*id_member);
    if (!id) return std::nullopt;
    QueuedJob job;
    job.id = *id;
    if (const auto name = entry.find("DocumentName"); name != entry.end() && name->is_string()) {
        job.document_name = name->get<std::string>();
    }
    job.status = read_status(entry);
    job.pages_printed = read_pages(entry);
    return job;
}

// A job has started printing when the spooler says so or has already printed a page of it.
bool has_started(const QueuedJob& job) {
    return job.status.find("Printing") != std::string::npos || job.pages_printed > 0;
}

Result<void> remove_unstarted_job(const std::string& printer, JobId id, std::string_view reason,
                                  const PrintEnvironment& environment) {
    const std::chrono::seconds limit = environment.job_limits.start;
    auto run = environment.powershell(remove_job_command(printer, id), {kJobQueryLimit});
    std::string why;
    if (!run) {
        why = run.error();
    } else if (run->stopped) {
        why = *run->stopped;
    } else if (run->exit_code != 0) {
        why = first_line(powershell_text(run->stderr_bytes));
        if (why.empty()) why = platform::exit_status_text(run->exit_code);
    }
    if (!why.empty()) {
        return fail("Print job " + std::to_string(id) + " did not start within " + std::to_string(limit.count()) +
                    " s and could not be removed from the queue (" + why + "): " + std::string(reason));
    }
    environment.progress("Removed print job " + std::to_string(id) + " from the queue.");
    return fail(job_removed_text(id, limit, reason));
}

Result<void> monitor_job(const std::string& printer, JobId id, const PrintEnvironment& environment) {
    Clock& clock = *environment.clock;
    environment.progress("Detected new print job ID: " + std::to_string(id) + ". Monitoring status...");
    const auto start = clock.now();
    std::optional<QueuedJob> last;  // the job as the last readable listing showed it
    std::string read_error;         // why the last read was no answer
    std::optional<Clock::Duration> last_progress;
    for (;;) {
        const auto elapsed = clock.now() - start;
        const JobWatchLimits& limits = environment.job_limits;
        // Strictly more: a check at exactly 60 s still runs a pass.
        if (elapsed > limits.start) {
            if (!last || !has_started(*last)) {
                // Left in the queue it would print once the printer is back, after the server was
                // told the print failed, and the server offers a failed job again.
                std::string reason = last ? last->status : "its status could not be read: " + read_error;
                if (reason.empty()) reason = "the queue reports no status for it";
                return remove_unstarted_job(printer, id, reason, environment);
            }
            if (elapsed > limits.printing) return fail("Timed out waiting for print job to complete");
            if (!last_progress || clock.now() - *last_progress >= limits.progress_every) {
                environment.progress("Still printing job " + std::to_string(id) + ": " +
                                     std::to_string(last->pages_printed) + " page(s) done");
                last_progress = clock.now();
            }
        }
        auto listing = read_job_listing(printer, environment);
        if (listing) {
            const auto ours = std::find_if(listing->begin(), listing->end(), [&](const QueuedJob& job) { return job.id == id; });
            if (ours == listing->end()) return {};  // a readable listing without it: the job has left
            last = *ours;
            for (std::string_view failing : {"Error", "Offline", "Deleted"}) {
                if (last->status.find(failing) != std::string::npos) {
                    return fail("Print job failed with status: " + last->status);
                }
            }
        } else {
            read_error = listing.error();
        }
        clock.sleep(kMonitorSleep);
    }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string list_jobs_command(std::string_view printer) {
    return "Get-PrintJob -PrinterName " + single_quoted(printer) +
           " | Select-Object ID, DocumentName, JobStatus, PagesPrinted | ConvertTo-Json";
}

std::string remove_job_command(std::string_view printer, JobId id) {
    return "Remove-PrintJob -PrinterName " + single_quoted(printer) + " -ID " + std::to_string(id);
}

Result<std::vector<QueuedJob>> parse_job_listing(std::string_view stdout_bytes) {
    const QueryOutput output = read_query_output(stdout_bytes);
    if (output.empty) return std::vector<QueuedJob>{};
    if (output.value.is_discarded()) return fail("the job listing is not JSON");
    std::vector<QueuedJob> jobs;
    // ConvertTo-Json prints one job as a bare object, several as an array.
    if (output.value.is_array()) {
        for (const auto& entry : output.value) {
            if (auto job = read_entry(entry)) jobs.push_back(std::move(*job));
        }
    } else if (auto job = read_entry(output.value)) {
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

Result<std::vector<QueuedJob>> read_job_listing(const std::string& printer, const PrintEnvironment& environment) {
    auto run = environment.powershell(list_jobs_command(printer), {kJobQueryLimit});
    if (!run) return fail(run.error());
    if (run->stopped) return fail(*run->stopped);
    // "Access was denied" and a spooler that does not answer end the run with status 1 and
    // nothing on standard output, which must not read as an empty queue.
    if (run->exit_code != 0) {
        std::string reason = first_line(powershell_text(run->stderr_bytes));
        if (reason.empty()) reason = platform::exit_status_text(run->exit_code);
        return fail(reason);
    }
    return parse_job_listing(run->stdout_bytes);
}

bool job_carries_name(std::string_view document_name, std::string_view staged_name) {
    if (staged_name.empty() || staged_name.size() > document_name.size()) return false;
    for (std::size_t at = 0; at + staged_name.size() <= document_name.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; same && i < staged_name.size(); ++i) {
            same = ascii_lower(document_name[at + i]) == ascii_lower(staged_name[i]);
        }
        if (same) return true;
    }
    return false;
}

std::string job_removed_text(long long id, std::chrono::seconds limit, std::string_view reason) {
    return "Print job " + std::to_string(id) + " did not start within " + std::to_string(limit.count()) +
           " s and was removed from the queue: " + std::string(reason);
}

std::string job_status_flags_text(const nlohmann::json& flags) {
    static constexpr std::pair<std::uint64_t, std::string_view> kFlags[] = {
        {1, "Paused"},    {2, "Error"},     {4, "Deleting"},   {8, "Spooling"},      {16, "Printing"},
        {32, "Offline"},  {64, "PaperOut"}, {128, "Printed"},  {256, "Deleted"},     {512, "Blocked"},
        {1024, "UserIntervention"},         {2048, "Restarted"}, {4096, "Complete"}, {8192, "Retained"},
    };
    if (!flags.is_number_integer()) return {};
    if (!flags.is_number_unsigned() && flags.get<std::int64_t>() < 0) return {};
    const auto value = flags.get<std::uint64_t>();
    std::string text;
    for (const auto& [bit, name] : kFlags) {
        if ((value & bit) == 0) continue;
        if (!text.empty()) text.append(", ");
        text.append(name);
    }
    return text;
}

std::vector<JobId> list_job_ids(const std::string& printer, const PrintEnvironment& environment) {
    auto listing = read_job_listing(printer, environment);
    std::vector<JobId> ids;
    if (!listing) return ids;
    for (const auto& job : *listing) ids.push_back(job.id);
    return ids;
}

Result<void> follow_print_job(const std::string& printer, const std::vector<JobId>& snapshot,
                              std::string_view staged_name, const PrintEnvironment& environment) {
    Clock& clock = *environment.clock;
    const auto start = clock.now();
    for (;;) {
        // A listing that cannot be read shows no new job; like a job that printed at once, that
        // ends here. Failing the print instead would make the server offer it again, and a job
        // that did print would come out twice.
        if (clock.now() - start >= kDetectionLimit) {
            environment.progress(
                "Job finished too quickly or failed to spool. Assuming success based on command exit code.");
            return {};
        }
        if (auto listing = read_job_listing(printer, environment)) {
            std::vector<const QueuedJob*> fresh;
            for (const auto& job : *listing) {
                if (std::find(snapshot.begin(), snapshot.end(), job.id) == snapshot.end()) fresh.push_back(&job);
            }
            // Another program may print to the same printer meanwhile: its job is not ours to follow.
            const auto named = std::find_if(fresh.begin(), fresh.end(), [&](const QueuedJob* job) {
                return job_carries_name(job->document_name, staged_name);
            });
            if (named != fresh.end()) return monitor_job(printer, (*named)->id, environment);
            if (!fresh.empty()) return monitor_job(printer, fresh.front()->id, environment);
        }
        clock.sleep(kDetectionSleep);
    }
}

Result<void> follow_job(const std::string& printer, JobId id, const PrintEnvironment& environment) {
    return monitor_job(printer, id, environment);
}

}  // namespace corvanta
