// The program's log file: event lines (event_log.hpp) written to "corvanta.log" in the user's log
// folder, rotated at a size limit with a fixed number of files kept, so an operator can read why a
// label did not print long after the page's on-screen log is gone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace corvanta {

inline constexpr std::size_t kLogFileLimit = 1024 * 1024;  // bytes per file
inline constexpr std::size_t kLogFilesKept = 5;            // the current file and four older ones
inline constexpr std::string_view kLogFileName = "corvanta.log";

// "{user state folder}/com.corvanta.store/logs": ~/.local/state/com.corvanta.store/logs (or under
// $XDG_STATE_HOME) on Linux, %LOCALAPPDATA%\com.corvanta.store\logs on Windows.
Result<std::filesystem::path> log_folder();

// Creates `folder` if needed (private to the user: 0700 on POSIX, a link refused) and makes the
// event log write there: "corvanta.log" is the current
// file; when a line would take it past `file_limit` bytes it becomes "corvanta.1.log" (the older
// ones move up by one) and a new one starts; `files_kept` files are kept in all. Every line is
// flushed at once, so nothing is lost when the process ends abruptly. Each file is opened without
// following a link and created readable by the user alone (0600). Fails with the folder and the
// reason when the file cannot be opened; the program then runs without a log file.
Result<void> open_log_file(const std::filesystem::path& folder, std::size_t file_limit = kLogFileLimit,
                           std::size_t files_kept = kLogFilesKept);

// The most an event takes after its time stamp, so that each line of the file stays under 4 KiB:
// one call with a 20 MiB printer name must not rotate the history away.
inline constexpr std::size_t kLogLineLimit = 4000;

// One line as the file holds it after the time stamp: line breaks and other control characters
// of `text` are written as spaces, one for each, so each event stays one line ("failed:\n at x"
// gives "failed:  at x"); the Unicode line separators U+0085, U+2028 and U+2029, which some
// readers break lines at, are written as "\u0085", "\u2028" and "\u2029". A longer text is cut
// on a character boundary and ends in " [cut: {n} bytes in all]", within kLogLineLimit.
std::string log_line_text(std::string_view text);

}  // namespace corvanta
