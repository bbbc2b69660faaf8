// The fake Windows of the pipeline's unit tests.
#include "fake_world.hpp"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

namespace corvanta::testing {
namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

void FakeWorld::add_waiting_job(std::int32_t id, std::string status) {
    // A waiting job has one status and leaves set to false, so listings never move it on; only
    // Remove-PrintJob takes it out.
    queue.push_back({id, {std::move(status)}, false});
}

// The job's DocumentName is the printed file's name, as the print routes title their jobs.
void FakeWorld::print_one(const std::string& path) {
    // With print_spools off the print still succeeds, but no job appears. A foreign document takes
    // the next id ahead of the printed job.
    if (!print_spools) return;
    if (foreign_document) queue.push_back({next_id++, {"Printing"}, false, *foreign_document});
    const auto slash = path.find_last_of("/\\");
    // Keeps only the part after the last slash or backslash: "C:\\a\\b.pdf" gives "b.pdf".
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    queue.push_back({next_id++, {print_statuses.begin(), print_statuses.end()}, true, print_title_prefix + name, print_pages});
}

// Each read shows a job's current status and moves it on; a printed job whose last status has
// been shown leaves the queue.
std::string FakeWorld::listing() {
    // A raw listing replaces the JSON entirely, and then no job moves on.
    if (raw_listing_output) return *raw_listing_output;
    nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
    for (auto& job : queue) {
        jobs.push_back({{"ID", job.id},
                        {"DocumentName", job.document},
                        {"JobStatus", job.statuses.empty() ? "" : job.statuses.front()},
                        {"PagesPrinted", job.pages}});
    }
    // Runs after the listing was built, so this read showed the status before it moved. A printed
    // job with {"Spooling", "Printing"} shows "Spooling", then "Printing", and after that second
    // read it is erased.
    std::erase_if(queue, [](Job& job) {
        if (job.leaves && !job.statuses.empty()) job.statuses.pop_front();
        return job.leaves && job.statuses.empty();
    });
    // ConvertTo-Json: nothing for no jobs, a bare object for one.
    if (jobs.empty()) return "";
    // A single job is written as an object, not an array, and every listing ends with CRLF.
    return (jobs.size() == 1 ? jobs.front() : jobs).dump(2) + "\r\n";
}

// Each step first moves the fake clock 100 ms; a step that returns false ends the run with exit
// code 0. The watch is asked before the time limit, so it wins when both would stop on the same
// step. With a 1 s limit and a step that never ends, ten steps pass before the stop.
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

// Every call is logged, and its limit recorded, before any failure, so tests see the call even
// when PowerShell is missing. The clock moves by powershell_cost on each call. Commands are
// matched in order, and an unknown one fails with its text.
Result<PowerShellOutput> FakeWorld::run(const std::string& command, const PowerShellLimits& run_limits) {
    log.push_back("ps: " + command);
    commands.push_back(command);
    limits.push_back(run_limits.time_limit);
    clock.advance(powershell_cost);
    if (powershell_missing) return fail("The system cannot find the file specified. (os error 2)");
    for (const auto& prefix : hanging) {
        if (starts_with(command, prefix)) return run_until_stopped(run_limits, [] { return true; });
    }
    // A missing code means a launch failure. A non-zero code carries err as standard error, and
    // code 0 drops it.
    const auto exit_with = [&](std::optional<std::uint32_t> code, std::string err = "") -> Result<PowerShellOutput> {
        if (!code) return fail("The system cannot find the file specified. (os error 2)");
        return PowerShellOutput{*code, "", *code == 0 ? "" : std::move(err)};
    };
    if (command == "Get-Printer | Select-Object Name, PrinterStatus, WorkOffline | ConvertTo-Json") {
        return PowerShellOutput{0, printers_json, ""};
    }
    if (command.find("Invoke-WebRequest") != std::string::npos) {
        // The file after "-OutFile '" grows by download_chunk bytes on each 100 ms step, so a
        // limit or watch can stop it partway. With size 250 and chunk 100 it writes 100, 100 and
        // 50, then ends on the fourth step.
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
            // A stopped download returns the stop; otherwise the configured exit applies, and on
            // success standard output holds the content type.
            if (stopped.stopped) return stopped;
        }
        auto done = exit_with(download_exit, download_stderr);
        if (done && done->exit_code == 0) done->stdout_bytes = download_content_type + "\r\n";
        return done;
    }
    if (starts_with(command, "Get-PrintJob")) {
        std::uint32_t code = listing_always_fails ? 1 : 0;
        // Queued exit codes are used one per listing, ahead of listing_always_fails. A failed
        // listing never calls listing(), so no job moves on.
        if (!listing_exits.empty()) {
            code = listing_exits.front();
            listing_exits.pop_front();
        }
        if (code != 0) return PowerShellOutput{code, "", "Get-PrintJob : Access was denied.\r\n"};
        return PowerShellOutput{0, listing(), ""};
    }
    if (starts_with(command, "Remove-PrintJob")) {
        if (remove_exit != 0) return PowerShellOutput{remove_exit, "", "Remove-PrintJob : Access was denied.\r\n"};
        // The id is read after " -ID "; removing an id that is not in the queue still succeeds.
        const std::int32_t id = std::stoi(command.substr(command.find(" -ID ") + 5));
        std::erase_if(queue, [&](const Job& job) { return job.id == id; });
        return PowerShellOutput{0, "", ""};
    }
    if (starts_with(command, "try { $p = Start-Process")) {
        std::optional<std::uint32_t> code = verb_exit;
        // A success is allowed only while verb_successes_left is not zero, and each success uses
        // one; after that the exit becomes 2.
        if (code == 0u && verb_successes_left == 0) code = 2;
        if (code == 0u) {
            if (verb_successes_left > 0) --verb_successes_left;
            const auto path_at = command.find("-FilePath '") + 11;
            print_one(command.substr(path_at, command.find("' -Verb", path_at) - path_at));
        }
        return exit_with(code, "No application is associated with the specified file for this operation.");
    }
    return fail("fake world: unexpected command " + command);
}

PrintEnvironment FakeWorld::environment() {
    PrintEnvironment environment;
    environment.check_document = [](const std::string&) -> Result<void> { return {}; };
    // Every callback captures this, so the FakeWorld must outlive the environment it returns.
    environment.powershell = [this](const std::string& command, const PowerShellLimits& run_limits) {
        return run(command, run_limits);
    };
    environment.run_program = [this](const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) -> Result<platform::CapturedOutput> {
        std::string entry = "spawn: " + program;
        for (const auto& arg : args) entry += " | " + arg;
        log.push_back(entry);
        program_limits.push_back(limit);
        if (sumatra_spawn_error) return fail(*sumatra_spawn_error);
        // Killed at its limit, as the real runner does, when it would run longer.
        if (!sumatra_exit || sumatra_runs_for > limit) {
            clock.advance(limit);
            return platform::CapturedOutput{1, sumatra_stdout, sumatra_stderr, true};
        }
        clock.advance(sumatra_runs_for);
        // Only exit code 0 prints, and it prints the last argument as the file.
        if (*sumatra_exit == 0) print_one(args.back());
        return platform::CapturedOutput{*sumatra_exit, sumatra_stdout, sumatra_stderr, false};
    };
    // Without has_web_view the callback stays unset, so the web-view route is unavailable.
    if (has_web_view) {
        environment.web_view_print = [this](const std::string& path, const std::string& printer, std::uint32_t copies,
                                            const PrintOptions& options) -> WebViewPrintResult {
            std::string line = "web view: " + path + " | " + printer + " | " + std::to_string(copies);
            if (!options.empty()) line += " | " + describe_print_options(options);
            log.push_back(std::move(line));
            if (web_view_error) return std::unexpected(*web_view_error);
            print_one(path);  // every copy in one job
            return {};
        };
    }
    if (capabilities) {
        environment.printer_capabilities = [this](const std::string&) -> Result<PrinterCapabilities> {
            return *capabilities;
        };
    }
    environment.clock = &clock;
    environment.locate_sumatra = [this] { return sumatra_path; };
    environment.temp_directory = [this]() -> Result<std::filesystem::path> { return std::filesystem::path(temp_directory); };
    environment.new_id = []() -> Result<std::string> { return std::string("00000000-0000-4000-8000-000000000001"); };
    environment.progress = [this](std::string_view line) { log.push_back("line: " + std::string(line)); };
    return environment;
}

// Returns the progress lines in their logged order, with the "line: " prefix removed.
std::vector<std::string> FakeWorld::lines() const {
    std::vector<std::string> result;
    for (const auto& entry : log) {
        if (starts_with(entry, "line: ")) result.push_back(entry.substr(6));
    }
    return result;
}

}  // namespace corvanta::testing
