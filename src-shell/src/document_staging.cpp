// Document staging: the download command and the staging file's name and lifetime.
#include "document_staging.hpp"

#include <system_error>

#include "core/utf8_text.hpp"
#include "core/web_address.hpp"
#include "platform/filesystem.hpp"
#include "platform/temp_file.hpp"

namespace corvanta {

std::string download_command(std::string_view url, std::string_view staging_path) {
    // Windows PowerShell 5.1: its progress display slows Invoke-WebRequest by an order of
    // magnitude, and some Windows 10 machines do not offer TLS 1.2 to it unless asked.
    // -UseBasicParsing: 5.1 otherwise parses the page with the Internet Explorer engine, which fails
    // where that engine was never set up and, since the December 2025 update, asks for a
    // confirmation that our hidden, input-less process can never give. PowerShell 7 accepts all of
    // it. -TimeoutSec bounds the connection only; the agent bounds the whole transfer.
    // -MaximumRedirection 0: a redirect is never followed. A public server could otherwise send the
    // download to this computer or the local network, and the differing errors would tell the print
    // server which local hosts and ports answer; neither PowerShell can tell the address it
    // connected to, so no redirect can be judged. Both end with an error on a redirect (5.1: "The
    // maximum redirection count has been exceeded"; 7: the status); the catch names it plainly and
    // hands every other error on unchanged. The declared Content-Type is not asked for: -PassThru,
    // the only way 5.1 has to hand back the headers, makes PowerShell 7 hold the whole response in
    // memory before it writes the file, so the agent's size watch on the file never saw it grow and
    // an endless document ended in "Stream was too long" after 2 GiB. A web page is told from a
    // document by its content instead.
    return "$ProgressPreference = 'SilentlyContinue'; [Net.ServicePointManager]::SecurityProtocol = "
           "[Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12; "
           "try { Invoke-WebRequest -Uri " +
           single_quoted(url) + " -OutFile " + single_quoted(staging_path) +
           " -TimeoutSec 30 -MaximumRedirection 0 -ErrorAction Stop -UseBasicParsing } catch { "
           "$s = [int]$_.Exception.Response.StatusCode; if ($s -ge 300 -and $s -lt 400) { "
           "[Console]::Error.Write(\"the server answered with a redirect ($s), which is not followed\"); exit 1 }; throw }";
}

std::string download_timeout_text(std::chrono::seconds limit) {
    return "Download failed: the transfer did not finish within " + std::to_string(limit.count()) + " s";
}

std::string download_too_large_text(std::uint64_t max_bytes) {
    return "Download failed: the document is larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MiB";
}

Result<StagedDocument> stage_document(const std::string& document, const PrintEnvironment& environment) {
    if (!is_web_address(document)) return StagedDocument{document, false};

    auto staging = platform::temp_file_path(environment.temp_directory, environment.new_id, "sp_job_", ".pdf");
    if (!staging) return fail("Download execution failed: " + staging.error());
    const std::string path = platform::path_to_text(*staging);

    // PowerShell writes the document straight into the staging file, so its size and the time so
    // far are watched from here while it runs; the first limit reached stops the run.
    const PowerShellDownloadLimits limits = environment.download_limits;
    Clock& clock = *environment.clock;
    const auto started = clock.now();
    const std::filesystem::path staging_file = platform::path_from_text(path);
    const auto too_large = [&] {
        std::error_code unknown;
        const auto size = std::filesystem::file_size(staging_file, unknown);
        return !unknown && size > limits.max_bytes;
    };
    const auto watch = [&]() -> std::optional<std::string> {
        if (too_large()) return download_too_large_text(limits.max_bytes);
        if (clock.now() - started >= limits.time) return download_timeout_text(limits.time);
        return std::nullopt;
    };
    // The agent's own watch ends the transfer at `limits.time`; PowerShell's limit stands behind it.
    // Handed on as the log reads it, so that both name the same host and path.
    const auto address = read_web_address(document);
    const std::string url = address ? web_address_text(*address) : document;
    auto run = environment.powershell(download_command(url, path), {limits.time + kDownloadBackstop, watch});
    // Whatever a failed download left (a partial or oversized file) would only fill the disk.
    const auto discard = [&] { (void)platform::remove_file(staging_file); };
    if (!run) {
        discard();
        return fail("Download execution failed: " + run.error());
    }
    if (run->stopped || run->exit_code != 0) {
        discard();
        std::string text = "Download failed: " + powershell_text(run->stderr_bytes);
        // The watch's own texts, or PowerShell's limit behind it: the transfer took too long either way.
        if (run->stopped) text = run->stopped->starts_with("Download failed: ") ? *run->stopped : download_timeout_text(limits.time);
        environment.progress(text);
        return fail(text);
    }
    // A run that ended well but left no file, or an empty one, downloaded nothing to print.
    {
        std::error_code unknown;
        const auto size = std::filesystem::file_size(staging_file, unknown);
        if (unknown || size == 0) {
            discard();
            const std::string text = unknown ? "Download failed: the download left no file" : "Download failed: the server sent an empty document";
            environment.progress(text);
            return fail(text);
        }
    }
    // A document that grew past the limit between the last look and its end is refused all the same.
    if (too_large()) {
        discard();
        environment.progress(download_too_large_text(limits.max_bytes));
        return fail(download_too_large_text(limits.max_bytes));
    }
    if (auto document = platform::refuse_web_page(staging_file, ""); !document) {
        discard();
        environment.progress(document.error());
        return fail(document.error());
    }
    return StagedDocument{path, true};
}

}  // namespace corvanta
