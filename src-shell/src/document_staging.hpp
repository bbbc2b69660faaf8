// Turning a print request's document into a local file: a local path is used as it comes, a web
// address is downloaded by PowerShell's Invoke-WebRequest into "sp_job_{id}.pdf".
#pragma once

#include <string>
#include <string_view>

#include "print_backend.hpp"
#include "print_environment.hpp"
#include "result.hpp"

namespace corvanta {

// The download command for `url` into `staging_path`.
std::string download_command(std::string_view url, std::string_view staging_path);

// Stages `document`. Errors: "Download execution failed: {reason}", "Download failed: {stderr}".
Result<StagedDocument> stage_document(const std::string& document, const PrintEnvironment& environment);

// Deletes a downloaded staging file; never fails (a file that cannot be deleted stays).
void discard_staged_document(const StagedDocument& document);

}  // namespace corvanta
