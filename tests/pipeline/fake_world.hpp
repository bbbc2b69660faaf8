// A fake Windows for the print pipeline's unit tests: printers, a print queue whose jobs run
// through scripted statuses, the three print routes with switches for each failure, a virtual
// clock, and one log of everything the agent did, in order. No process is started.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print_environment.hpp"

namespace corvanta::testing {

class VirtualClock final : public Clock {
public:
    Duration now() override { return now_; }
    void sleep(Duration duration) override {
        sleeps.push_back(duration);
        now_ += duration;
    }
    void advance(Duration duration) { now_ += duration; }
    std::vector<Duration> sleeps;

private:
    Duration now_{std::chrono::hours(1)};
};

struct FakeWorld {
    // Get-Printer's output.
    std::string printers_json = R"([{"Name":"Office","PrinterStatus":0,"WorkOffline":false}])";

    // The queue: job ID -> statuses still to show; a printed job leaves after its last one is read.
    struct Job {
        std::int32_t id;
        std::deque<std::string> statuses;
        bool leaves = true;  // false for jobs that were waiting before the test began
        std::string document = "";  // DocumentName
        std::int64_t pages = 0;     // PagesPrinted
    };
    std::vector<Job> queue;
    std::int32_t next_id = 100;
    std::vector<std::string> print_statuses{"Printing"};  // what a newly printed job shows
    std::int64_t print_pages = 0;                         // and its PagesPrinted
    std::string print_title_prefix;                       // put before the file name in DocumentName
    bool print_spools = true;                             // false: a print leaves no job at all
    // Another program's job that joins the queue just before each of ours (it stays, printing).
    std::optional<std::string> foreign_document;
    std::optional<std::string> raw_listing_output;  // overrides every job listing
    // Exit codes of the next listings (then 0); a failing one prints nothing and "Access was denied".
    std::deque<std::uint32_t> listing_exits;
    bool listing_always_fails = false;
    std::uint32_t remove_exit = 0;  // Remove-PrintJob

    // Routes. Exit codes of the PowerShell scripts; nullopt for a launch failure.
    std::optional<std::uint32_t> verb_exit = 0;
    int verb_successes_left = -1;  // after this many successes the verb fails (-1: never)
    // The web view route: none at all, or what it answers (nothing: it printed).
    bool has_web_view = true;
    std::optional<WebViewPrintError> web_view_error;
    // What every printer offers (nullopt: the environment has no capabilities call).
    std::optional<PrinterCapabilities> capabilities;
    std::optional<std::uint32_t> download_exit = 0;
    std::string download_stderr = "Response status code does not indicate success: 404 (Not Found).";
    std::string download_content_type = "application/pdf";  // what the download prints

    // SumatraPDF: where it is, whether it starts, when and how it exits, what it writes.
    std::optional<std::string> sumatra_path;
    std::optional<std::string> sumatra_spawn_error;
    std::chrono::nanoseconds sumatra_runs_for{0};
    std::optional<std::uint32_t> sumatra_exit = 0;  // nullopt: never exits
    std::string sumatra_stdout, sumatra_stderr;
    std::vector<std::chrono::milliseconds> program_limits;  // the limit of each program run

    bool powershell_missing = false;  // every run is a launch failure
    // Virtual time each PowerShell run takes.
    std::chrono::nanoseconds powershell_cost{0};
    // Runs whose command text starts with one of these never end by themselves: they run until
    // their limit (or their watch) stops them, as the real runner would.
    std::vector<std::string> hanging;
    // A download that writes `download_chunk` bytes into the staging file every 100 ms of virtual
    // time until `download_size` bytes are there (nullopt: the file appears at once, untouched).
    std::optional<std::uint64_t> download_size;
    std::uint64_t download_chunk = 1;

    std::string temp_directory = "/tmp/fake-temp";
    std::vector<std::string> log;       // "ps: ...", "line: ...", "spawn: ...", "web view: ..."
    std::vector<std::string> commands;  // PowerShell command texts only
    std::vector<std::chrono::seconds> limits;  // the time limit each of those runs was given
    VirtualClock clock;

    PrintEnvironment environment();
    std::vector<std::string> lines() const;  // the progress lines alone
    void add_waiting_job(std::int32_t id, std::string status = "Printing");

private:
    Result<PowerShellOutput> run(const std::string& command, const PowerShellLimits& run_limits);
    // Advances virtual time in 100 ms steps, polling the watch, until the run is stopped.
    PowerShellOutput run_until_stopped(const PowerShellLimits& run_limits, const std::function<bool()>& step);
    void print_one(const std::string& path);
    std::string listing();
};

}  // namespace corvanta::testing
