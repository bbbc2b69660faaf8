// Every contact with Windows printing goes through `powershell -NoProfile -Command {text}`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanta {

struct PowerShellOutput {
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // Why the agent ended the run before PowerShell did: "PowerShell did not finish within {n} s",
    // or the text the watch returned. A stopped run never counts as a success (its exit code is 1).
    std::optional<std::string> stopped = std::nullopt;
};

// Where a script may run. The print system keeps warm PowerShell hosts (powershell_host.hpp) for
// its questions; a script that starts a program which must outlive it (the print verb hands the
// document to a reader that may still be printing) runs in a PowerShell of its own, and the
// questions a page waits on go ahead of a print's.
enum class PowerShellRoute { Question, QuickQuestion, OwnProcess };

// What bounds one run. Every run has a time limit: a wedged spooler, a driver dialog or a server
// that trickles must never hold a print, or the window, for good.
struct PowerShellLimits {
    std::chrono::seconds time_limit;
    // Polled a few times a second while the run lasts; a text ends the run and becomes `stopped`.
    std::function<std::optional<std::string>()> watch = {};
    PowerShellRoute route = PowerShellRoute::Question;
};

// Runs one command text; the error is the launch failure's text form.
using PowerShellRunner =
    std::function<Result<PowerShellOutput>(const std::string& command_text, const PowerShellLimits& limits)>;

// Put before every command text: Windows PowerShell 5.1 writes redirected output in the console's
// OEM code page (437, 850, ...), which turns "Büro" into "B\uFFFDro" and "打印机" into "???".
inline constexpr std::string_view kUtf8OutputPrefix =
    "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false); ";

// Starts Windows PowerShell (platform::powershell_program(): by its full path under the system
// folder on Windows, never searched for) with "-NoProfile", "-Command" and the command text
// after kUtf8OutputPrefix, captures both streams in full and waits for the exit. A run still going
// at `limits.time_limit` is killed with every process it started.
Result<PowerShellOutput> run_powershell(const std::string& command_text, const PowerShellLimits& limits);

// "PowerShell did not finish within {n} s".
std::string powershell_timeout_text(std::chrono::seconds limit);

// PowerShell's output as text: one leading UTF-8 byte order mark dropped, then UTF-8 with U+FFFD
// for each invalid sequence.
std::string powershell_text(std::string_view bytes);

// The production runner, as a value for the seams that take a runner: every script in a
// PowerShell of its own.
PowerShellRunner default_powershell_runner();

// `runner` with every run marked as a quick question.
PowerShellRunner as_quick_questions(PowerShellRunner runner);

// Writes `value` so that, placed between single quotes, PowerShell reads it back unchanged: each
// of the five characters PowerShell takes as a single quote (' U+2018 U+2019 U+201A U+201B) is
// doubled. Nothing else changes.
std::string escape_single_quotes(std::string_view value);

// `value` escaped and wrapped in single quotes: a PowerShell single-quoted literal.
std::string single_quoted(std::string_view value);

}  // namespace corvanta
