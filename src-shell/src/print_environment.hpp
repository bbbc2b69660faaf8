// What the print pipeline takes from the outside world: PowerShell, the SumatraPDF child process,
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

#include "platform/clock.hpp"
#include "platform/spooler.hpp"
#include "powershell_runner.hpp"
#include "print_backend.hpp"
#include "result.hpp"
#include "web_view_print.hpp"

namespace corvanta {

// A started child process (platform::Child in production).
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // The exit code once the child has exited, nothing while it runs.
    virtual Result<std::optional<std::uint32_t>> try_wait() = 0;
    // Asks the OS to end the child; does not wait for it.
    virtual Result<void> terminate() = 0;
};

// Starts `program` directly (no shell) with the agent's standard streams, environment and current
// directory; the error is the launch failure's text form.
using ProcessStarter = std::function<Result<std::unique_ptr<ChildProcess>>(const std::string& program,
                                                                           const std::vector<std::string>& args)>;

// What bounds one download: the whole transfer, PowerShell's start included, and the staging
// file's size. Tests shorten them.
struct PowerShellDownloadLimits {
    std::chrono::seconds time{120};
    std::uint64_t max_bytes = 512ull * 1024 * 1024;
};

struct PrintEnvironment {
    PowerShellRunner powershell;
    ProcessStarter start_process;
    // The last route: the agent's own web view prints the PDF. Empty where there is none.
    WebViewPrint web_view_print;
    Clock* clock = nullptr;
    std::function<std::optional<std::string>()> locate_sumatra;
    std::function<Result<std::filesystem::path>()> temp_directory;
    std::function<Result<std::string>()> new_id;  // the {id} of temporary file names
    ProgressSink progress;
    PowerShellDownloadLimits download_limits;
    // The spooler of raw prints; empty: platform::system_spooler().
    std::function<std::unique_ptr<platform::Spooler>()> spooler;

    static PrintEnvironment production();
};

// platform::Child behind the ChildProcess interface.
ProcessStarter default_process_starter();

}  // namespace corvanta
