// Document staging: the download command and the staging file's name and lifetime.
#include "document_staging.hpp"

#include "platform/filesystem.hpp"
#include "platform/temp_file.hpp"
#include "utf8_text.hpp"

namespace corvanta {

std::string download_command(std::string_view url, std::string_view staging_path) {
    // -UseBasicParsing: Windows PowerShell 5.1 otherwise parses the page with the Internet Explorer
    // engine, which fails where that engine was never set up and, since the December 2025 update,
    // asks for a confirmation that our hidden, input-less process can never give. PowerShell 7
    // accepts the switch and ignores it.
    return "Invoke-WebRequest -Uri " + single_quoted(url) + " -OutFile " + single_quoted(staging_path) +
           " -TimeoutSec 30 -ErrorAction Stop -UseBasicParsing";
}

Result<StagedDocument> stage_document(const std::string& document, const PrintEnvironment& environment) {
    if (!is_web_address(document)) return StagedDocument{document, false};

    auto staging = platform::temp_file_path(environment.temp_directory, environment.new_id, "sp_job_", ".pdf");
    if (!staging) return fail("Download execution failed: " + staging.error());
    const std::string path = platform::path_to_text(*staging);

    auto run = environment.powershell(download_command(document, path));
    if (!run) return fail("Download execution failed: " + run.error());
    if (run->exit_code != 0) {
        const std::string text = "Download failed: " + decode_utf8_lossy(run->stderr_bytes);
        environment.progress(text);
        return fail(text);
    }
    return StagedDocument{path, true};
}

void discard_staged_document(const StagedDocument& document) {
    if (document.downloaded) (void)platform::remove_file(platform::path_from_text(document.path));
}

}  // namespace corvanta
