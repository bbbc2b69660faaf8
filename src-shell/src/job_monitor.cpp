// The job monitor: Get-PrintJob through PowerShell, read as JSON, polled on the environment's clock.
#include "job_monitor.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "utf8_text.hpp"

namespace corvanta {
namespace {

// Unicode White_Space characters in UTF-8, the ones that can surround PowerShell's output.
std::size_t white_space_length(std::string_view text, std::size_t at, bool backwards) {
    static constexpr std::string_view kMultiByte[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    const auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (!backwards) {
        if (ascii(text[at])) return 1;
        for (auto space : kMultiByte) {
            if (text.substr(at).starts_with(space)) return space.size();
        }
    } else {
        if (ascii(text[at - 1])) return 1;
        for (auto space : kMultiByte) {
            if (text.substr(0, at).ends_with(space)) return space.size();
        }
    }
    return 0;
}

bool is_blank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = white_space_length(text, at, false);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// A query's output: nothing printed, not JSON, or the JSON value.
struct QueryOutput {
    bool empty = false;
    nlohmann::json value;  // discarded when the text is not JSON
};

QueryOutput read_query_output(std::string_view stdout_bytes) {
    const std::string text = decode_utf8_lossy(stdout_bytes);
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
        auto run = environment.powershell(command);
        if (!run) return {};  // a query that cannot run counts in favour of the print
        const QueryOutput output = read_query_output(run->stdout_bytes);
        if (output.empty) return {};  // the job has left the queue
        if (!output.value.is_discarded()) {
            std::string status;
            if (output.value.is_object()) {
                const auto member = output.value.find("JobStatus");
                if (member != output.value.end() && member->is_string()) status = member->get<std::string>();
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

std::vector<JobId> list_job_ids(const std::string& printer, const PrintEnvironment& environment) {
    auto run = environment.powershell(list_jobs_command(printer));
    if (!run) return {};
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

}  // namespace corvanta
