// Every contact with Windows printing goes through `powershell -NoProfile -Command {text}`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace corvanta {

struct PowerShellOutput {
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs one command text; the error is the launch failure's text form.
using PowerShellRunner = std::function<Result<PowerShellOutput>(const std::string& command_text)>;

// Starts `powershell` (found on the search path) with "-NoProfile", "-Command", `command_text`,
// captures both streams in full and waits for the exit. No time limit of its own.
Result<PowerShellOutput> run_powershell(const std::string& command_text);

// The production runner, as a value for the seams that take a runner.
PowerShellRunner default_powershell_runner();

// Writes `value` so that, placed between single quotes, PowerShell reads it back unchanged: each
// of the five characters PowerShell takes as a single quote (' U+2018 U+2019 U+201A U+201B) is
// doubled. Nothing else changes.
std::string escape_single_quotes(std::string_view value);

// `value` escaped and wrapped in single quotes: a PowerShell single-quoted literal.
std::string single_quoted(std::string_view value);

}  // namespace corvanta
