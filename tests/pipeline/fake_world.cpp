// The fake Windows of the pipeline's unit tests.
#include "fake_world.hpp"

#include <algorithm>
#include <fstream>

namespace corvanta::testing {
namespace {

class FakeChild final : public ChildProcess {
public:
    FakeChild(FakeWorld& world, Clock::Duration started) : world_(world), started_(started) {}
    Result<std::optional<std::uint32_t>> try_wait() override {
        world_.log.push_back("try_wait");
        if (world_.sumatra_wait_error) return fail(*world_.sumatra_wait_error);
        if (!world_.sumatra_exit || world_.clock.now() - started_ < world_.sumatra_runs_for) return std::nullopt;
        return *world_.sumatra_exit;
    }
    Result<void> terminate() override {
        world_.log.push_back("terminate");
        world_.sumatra_terminated = true;
        return {};
    }

private:
    FakeWorld& world_;
    Clock::Duration started_;
};

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

void FakeWorld::add_waiting_job(std::int32_t id, std::string status) {
    queue.push_back({id, {std::move(status)}, false});
}

void FakeWorld::print_one() {
    if (!print_spools) return;
    queue.push_back({next_id++, {print_statuses.begin(), print_statuses.end()}, true});
}

// Each read shows a job's current status and moves it on; a printed job whose last status has
// been shown leaves the queue.
std::string FakeWorld::listing() {
    if (raw_listing_output) return *raw_listing_output;
    std::string ids;
    for (auto& job : queue) ids += (ids.empty() ? "" : ",") + std::to_string(job.id);
    std::erase_if(queue, [](Job& job) {
        if (job.leaves && !job.statuses.empty()) job.statuses.pop_front();
        return job.leaves && job.statuses.empty();
    });
    if (ids.empty()) return "";
    return ids.find(',') == std::string::npos ? ids + "\r\n" : "[\r\n  " + ids + "\r\n]\r\n";
}

std::string FakeWorld::status_of(std::int32_t id) {
    if (raw_status_output) return *raw_status_output;
    auto job = std::find_if(queue.begin(), queue.end(), [&](const Job& j) { return j.id == id; });
    if (job == queue.end()) return "";
    const std::string status = job->statuses.empty() ? "" : job->statuses.front();
    if (job->leaves) {
        job->statuses.pop_front();
        if (job->statuses.empty()) queue.erase(job);
    }
    return "{\r\n  \"JobStatus\": \"" + status + "\"\r\n}\r\n";
}

PowerShellOutput FakeWorld::run_until_stopped(const PowerShellLimits& run_limits, const std::function<bool()>& step) {
    const auto started = clock.now();
    for (;;) {
        clock.advance(std::chrono::milliseconds(100));
        if (!step()) return PowerShellOutput{0, "", "", std::nullopt};  // finished by itself
        if (run_limits.watch) {
            if (auto stop = run_limits.watch()) return PowerShellOutput{1, "", "", std::move(stop)};
        }
        if (clock.now() - started >= run_limits.time_limit) {
            return PowerShellOutput{1, "", "", powershell_timeout_text(run_limits.time_limit)};
        }
    }
}

Result<PowerShellOutput> FakeWorld::run(const std::string& command, const PowerShellLimits& run_limits) {
    log.push_back("ps: " + command);
    commands.push_back(command);
    limits.push_back(run_limits.time_limit);
    clock.advance(powershell_cost);
    if (powershell_missing) return fail("The system cannot find the file specified. (os error 2)");
    for (const auto& prefix : hanging) {
        if (starts_with(command, prefix)) return run_until_stopped(run_limits, [] { return true; });
    }
    const auto exit_with = [&](std::optional<std::uint32_t> code, std::string err = "") -> Result<PowerShellOutput> {
        if (!code) return fail("The system cannot find the file specified. (os error 2)");
        return PowerShellOutput{*code, "", *code == 0 ? "" : std::move(err)};
    };
    if (command == "Get-Printer | Select-Object Name, PrinterStatus, WorkOffline | ConvertTo-Json") {
        return PowerShellOutput{0, printers_json, ""};
    }
    if (command.find("Invoke-WebRequest") != std::string::npos) {
        if (download_size && download_exit) {
            const auto path_at = command.find("-OutFile '") + 10;
            const std::string path = command.substr(path_at, command.find('\'', path_at) - path_at);
            std::uint64_t written = 0;
            auto stopped = run_until_stopped(run_limits, [&] {
                if (written >= *download_size) return false;
                const auto chunk = std::min(download_chunk, *download_size - written);
                std::ofstream(path, std::ios::binary | std::ios::app) << std::string(chunk, 'x');
                written += chunk;
                return true;
            });
            if (stopped.stopped) return stopped;
        }
        return exit_with(download_exit, download_stderr);
    }
    if (starts_with(command, "Get-PrintJob")) {
        const auto id_at = command.find(" -ID ");
        if (id_at == std::string::npos) return PowerShellOutput{0, listing(), ""};
        return PowerShellOutput{0, status_of(std::stoi(command.substr(id_at + 5))), ""};
    }
    if (starts_with(command, "try { $p = Start-Process")) {
        std::optional<std::uint32_t> code = verb_exit;
        if (code == 0u && verb_successes_left == 0) code = 2;
        if (code == 0u) {
            if (verb_successes_left > 0) --verb_successes_left;
            print_one();
        }
        return exit_with(code, "No application is associated with the specified file for this operation.");
    }
    return fail("fake world: unexpected command " + command);
}

PrintEnvironment FakeWorld::environment() {
    PrintEnvironment environment;
    environment.powershell = [this](const std::string& command, const PowerShellLimits& run_limits) {
        return run(command, run_limits);
    };
    environment.start_process = [this](const std::string& program,
                                       const std::vector<std::string>& args) -> Result<std::unique_ptr<ChildProcess>> {
        std::string entry = "spawn: " + program;
        for (const auto& arg : args) entry += " | " + arg;
        log.push_back(entry);
        if (sumatra_spawn_error) return fail(*sumatra_spawn_error);
        if (sumatra_exit == 0u) print_one();
        return std::make_unique<FakeChild>(*this, clock.now());
    };
    if (has_web_view) {
        environment.web_view_print = [this](const std::string& path, const std::string& printer,
                                            std::uint32_t copies) -> WebViewPrintResult {
            log.push_back("web view: " + path + " | " + printer + " | " + std::to_string(copies));
            if (web_view_error) return std::unexpected(*web_view_error);
            print_one();  // every copy in one job
            return {};
        };
    }
    environment.clock = &clock;
    environment.locate_sumatra = [this] { return sumatra_path; };
    environment.temp_directory = [this]() -> Result<std::filesystem::path> { return std::filesystem::path(temp_directory); };
    environment.new_id = []() -> Result<std::string> { return std::string("00000000-0000-4000-8000-000000000001"); };
    environment.progress = [this](std::string_view line) { log.push_back("line: " + std::string(line)); };
    return environment;
}

std::vector<std::string> FakeWorld::lines() const {
    std::vector<std::string> result;
    for (const auto& entry : log) {
        if (starts_with(entry, "line: ")) result.push_back(entry.substr(6));
    }
    return result;
}

}  // namespace corvanta::testing
