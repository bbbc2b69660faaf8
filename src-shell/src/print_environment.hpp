// What the print pipeline takes from the outside world: PowerShell, the SumatraPDF run,
// the agent's web view, time, the SumatraPDF search, the temporary directory and the progress output. Production code
// uses `PrintEnvironment::production()`; tests replace members so that every time limit and sleep
// runs in virtual time and every command text the agent sends can be checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "core/web_view_print.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/spooler.hpp"
#include "powershell_runner.hpp"

namespace corvanta {

// Runs `program` directly (no shell) with its standard output and error captured, not inherited,
// and waits for it; at `time_limit` it is killed with every process it started and the output
// says `timed_out`. The error is the launch failure's text form.
using ProgramRunner = std::function<Result<platform::CapturedOutput>(
    const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds time_limit)>;

// What bounds one download: the whole transfer, PowerShell's start included, and the staging
// file's size. Tests shorten them.
struct PowerShellDownloadLimits {
    std::chrono::seconds time{120};
    std::uint64_t max_bytes = 512ull * 1024 * 1024;
};

// How long the job monitor waits for a job to start printing, and to finish once it prints; tests
// shorten them. A job not printing at `start` is removed from the queue.
struct JobWatchLimits {
    std::chrono::seconds start{60};
    std::chrono::seconds printing{30 * 60};
    std::chrono::seconds progress_every{30};
};

struct PrintEnvironment {
    PowerShellRunner powershell;
    ProgramRunner run_program;  // SumatraPDF
    // The last route: the agent's own web view prints the PDF. Empty where there is none.
    WebViewPrint web_view_print;
    Clock* clock = nullptr;
    std::function<std::optional<std::string>()> locate_sumatra;
    std::function<Result<std::filesystem::path>()> temp_directory;
    std::function<Result<std::string>()> new_id;  // the {id} of temporary file names
    ProgressSink progress;
    PowerShellDownloadLimits download_limits;
    JobWatchLimits job_limits;
    // SumatraPDF is killed, with anything it started, after this: a reader stuck in a dialog or a
    // driver. Tests shorten it.
    std::chrono::seconds sumatra_limit{30};
    // What a printer offers, asked of the operating system directly; empty where there is no such
    // call (the print workflow then says capabilities are not available).
    std::function<Result<PrinterCapabilities>(const std::string& printer)> printer_capabilities;
    // Whether a local document is a non-empty regular file; empty: platform::check_document_file.
    // The fake Windows of the tests has no files behind its paths.
    std::function<Result<void>(const std::string& path)> check_document;
    // The spooler of raw prints; empty: platform::system_spooler().
    std::function<std::unique_ptr<platform::Spooler>()> spooler;

    static PrintEnvironment production();
};

// platform::run_captured.
ProgramRunner default_program_runner();

}  // namespace corvanta
