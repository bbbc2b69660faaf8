// Starting child processes: captured runs (PowerShell) and children with inherited streams that are
// polled and terminated (SumatraPDF).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvanta::platform {

struct CapturedOutput {
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;                               // killed at the run's time limit
    std::optional<std::string> watch_stop = std::nullopt;  // killed because the watch asked, with its reason
};

// How long a captured run may take, and what the caller checks while it runs.
struct RunLimits {
    // After this the process is killed together with every process it started (its process group
    // on POSIX, its job object on Windows); nothing means no limit.
    std::optional<std::chrono::milliseconds> time_limit;
    // Called about every `watch_interval` while the run lasts; a text ends the run the same way.
    std::function<std::optional<std::string>()> watch;
    std::chrono::milliseconds watch_interval{100};
};

// Starts `program` (searched the platform's way when it has no directory, started from exactly
// there when it has one) with `args`, standard
// input not connected, no console window, standard output and error captured and drained
// together, and waits for it and for both streams to end. A run stopped by `limits` is killed
// with its descendants and still gives its output so far (exit code 1). Fails only when the process
// cannot be started; the error is "{message} (os error {code})" or the launcher's own description.
Result<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                    const RunLimits& limits = {});

// A child started with the parent's standard streams, environment and current directory.
// Destroying it releases the handle; it neither waits for nor kills the child.
class Child {
public:
    static Result<Child> spawn(const std::string& program, const std::vector<std::string>& args);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    // Non-blocking exit test: the exit code once the child has exited, nothing while it runs.
    Result<std::optional<std::uint32_t>> try_wait();
    // Asks the OS to end the child; does not wait for it.
    Result<void> terminate();

    struct State;

private:
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A long-lived child whose standard input, output and error are pipes the agent holds: a warm
// PowerShell host that is sent one script after another. It runs with no console window in a job
// object (Windows) or a process group of its own (POSIX) that `kill` ends with everything it
// started; on Windows the job also ends it when the agent ends, however that happens. Destroying
// the object kills it. `read_output` and `read_error` block, each for one reader thread; both
// return empty at the end of their stream, which `kill` brings about.
class PipedChild {
public:
    static Result<PipedChild> start(const std::string& program, const std::vector<std::string>& args);

    PipedChild(PipedChild&&) noexcept;
    PipedChild& operator=(PipedChild&&) noexcept;
    ~PipedChild();

    // Writes all of `bytes` to the child's standard input.
    Result<void> write_input(std::string_view bytes);
    std::string read_output();
    std::string read_error();
    // Ends the child with every process it started; does not wait.
    void kill();
    // The exit code once the child has ended (waits for it after `kill`), nothing while it runs.
    std::optional<std::uint32_t> exit_code(bool wait = false);

    struct State;

private:
    explicit PipedChild(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The Windows PowerShell the agent starts. On Windows its full path under the system folder
// ("{system folder}\\WindowsPowerShell\\v1.0\\powershell.exe"): CreateProcessW's search looks in the
// program's folder and the current folder before System32, so a bare name would start a
// powershell.exe planted there. Elsewhere `powershell`, found on PATH.
Result<std::string> powershell_program();

// Joins arguments into one Windows command line so that the C run time's (and PowerShell's)
// argument parsing gives each argument back unchanged. Plain text work, so it is portable.
std::string quote_windows_command_line(const std::vector<std::string>& args);

// Fails when the program name or an argument holds a NUL character: no command line or argument
// vector can carry one, and cutting it there would run something else.
Result<void> check_no_nul(const std::string& program, const std::vector<std::string>& args);

// "exit code: {code}": decimal below 2^31, otherwise "0x" and lower-case hexadecimal (NTSTATUS codes).
std::string exit_status_text(std::uint32_t code);

}  // namespace corvanta::platform
