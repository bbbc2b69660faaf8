// The job monitor: Get-PrintJob through PowerShell, read as JSON, polled on the environment's clock.
#include "job_monitor.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "utf8_text.hpp"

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

Result<void> monitor_job(const std::string& printer, JobId id, const PrintEnvironment& environment) {
    Clock& clock = *environment.clock;
    environment.progress("Detected new print job ID: " + std::to_string(id) + ". Monitoring status...");
    const auto start = clock.now();
    const std::string command = job_status_command(printer, id);
    for (;;) {
        // Strictly more: a check at exactly 60 s still runs a pass.
        if (clock.now() - start > kMonitorLimit) return fail("Timed out waiting for print job to complete");
        auto run = environment.powershell(command, {kJobQueryLimit});
        if (!run) return {};  // a query that cannot run counts in favour of the print
        // A read that was stopped says nothing about the job: tried again, like unreadable output.
        const QueryOutput output = run->stopped ? QueryOutput{false, nlohmann::json(nlohmann::json::value_t::discarded)}
                                                : read_query_output(run->stdout_bytes);
        if (output.empty) return {};  // the job has left the queue
        if (!output.value.is_discarded()) {
            std::string status;
            if (output.value.is_object()) {
                const auto member = output.value.find("JobStatus");
                if (member != output.value.end() && member->is_string()) status = member->get<std::string>();
                // Windows PowerShell 5.1 writes the spooler's flags as a number.
                if (member != output.value.end() && member->is_number_integer()) status = job_status_flags_text(*member);
            }
            for (std::string_view failing : {"Error", "Offline", "Deleted"}) {
                if (status.find(failing) != std::string::npos) return fail("Print job failed with status: " + status);
            }
        }
        clock.sleep(kMonitorSleep);
    }
}

}  // namespace

std::string list_jobs_command(std::string_view printer) {
    return "Get-PrintJob -PrinterName " + single_quoted(printer) + " | Select-Object -ExpandProperty ID | ConvertTo-Json";
}

std::string job_status_command(std::string_view printer, JobId id) {
    return "Get-PrintJob -PrinterName " + single_quoted(printer) + " -ID " + std::to_string(id) +
           " | Select-Object JobStatus | ConvertTo-Json";
}

std::vector<JobId> parse_job_ids(std::string_view stdout_bytes) {
    const QueryOutput output = read_query_output(stdout_bytes);
    if (output.empty || output.value.is_discarded()) return {};
    if (output.value.is_number()) {
        if (auto id = as_job_id(output.value)) return {*id};
        return {};
    }
    std::vector<JobId> ids;
    if (output.value.is_array()) {
        for (const auto& element : output.value) {
            if (auto id = as_job_id(element)) ids.push_back(*id);
        }
    }
    return ids;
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
    auto run = environment.powershell(list_jobs_command(printer), {kJobQueryLimit});
    if (!run || run->stopped) return {};
    return parse_job_ids(run->stdout_bytes);
}

Result<void> follow_print_job(const std::string& printer, const std::vector<JobId>& snapshot,
                              const PrintEnvironment& environment) {
    Clock& clock = *environment.clock;
    const auto start = clock.now();
    for (;;) {
        if (clock.now() - start >= kDetectionLimit) {
            environment.progress(
                "Job finished too quickly or failed to spool. Assuming success based on command exit code.");
            return {};
        }
        for (JobId id : list_job_ids(printer, environment)) {
            if (std::find(snapshot.begin(), snapshot.end(), id) == snapshot.end()) {
                return monitor_job(printer, id, environment);
            }
        }
        clock.sleep(kDetectionSleep);
    }
}

Result<void> follow_job(const std::string& printer, JobId id, const PrintEnvironment& environment) {
    return monitor_job(printer, id, environment);
}

}  // namespace corvanta
