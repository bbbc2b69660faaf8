// Turning a print request's document into a local file: a local path is used as it comes, a web
// address is downloaded by PowerShell's Invoke-WebRequest into "sp_job_{id}.pdf".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "platform/temp_file.hpp"
#include "print_environment.hpp"

namespace corvanta {

// How long PowerShell may run past the agent's own transfer limit before it is killed regardless.
inline constexpr std::chrono::seconds kDownloadBackstop{30};

// The download command for `url` into `staging_path`.
std::string download_command(std::string_view url, std::string_view staging_path);

// "Download failed: the transfer did not finish within {n} s".
std::string download_timeout_text(std::chrono::seconds limit);
// "Download failed: the document is larger than {n} MiB".
std::string download_too_large_text(std::uint64_t max_bytes);

// Stages `document`. Errors: "Download execution failed: {reason}", "Download failed: {stderr}",
// "Download failed: the transfer did not finish within {n} s", "Download failed: the document is
// larger than {n} MiB", "Download failed: the download left no file", "Download failed: the server
// sent an empty document". A download that fails for any reason leaves no staging file behind.
Result<StagedDocument> stage_document(const std::string& document, const PrintEnvironment& environment);


}  // namespace corvanta
