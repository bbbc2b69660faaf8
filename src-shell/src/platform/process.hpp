// Starting child processes: captured runs (PowerShell) and children with inherited streams that are
// polled and terminated (SumatraPDF).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace corvanta::platform {

struct CapturedOutput {
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Starts `program` (searched the platform's way when it has no directory) with `args`, standard
// input not connected, standard output and error captured and drained together, and waits for it.
// Fails only when the process cannot be started; the error is "{message} (os error {code})" or the
// launcher's own description.
Result<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& args);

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

// Joins arguments into one Windows command line so that the C run time's (and PowerShell's)
// argument parsing gives each argument back unchanged. Portable so that it is tested everywhere.
std::string quote_windows_command_line(const std::vector<std::string>& args);

// Fails when the program name or an argument holds a NUL character: no command line or argument
// vector can carry one, and cutting it there would run something else.
Result<void> check_no_nul(const std::string& program, const std::vector<std::string>& args);

// "exit code: {code}": decimal below 2^31, otherwise "0x" and lower-case hexadecimal (NTSTATUS codes).
std::string exit_status_text(std::uint32_t code);

}  // namespace corvanta::platform
