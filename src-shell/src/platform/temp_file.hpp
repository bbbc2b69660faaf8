// Names of the agent's temporary files: "{temporary directory}/{prefix}{id}{extension}", with the
// directory and the id taken from sources that tests replace.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/print_backend.hpp"
#include "core/result.hpp"

namespace corvanta::platform {

using TempDirectorySource = std::function<Result<std::filesystem::path>()>;
using IdSource = std::function<Result<std::string>()>;

// The error is the failing source's own text; each caller puts its operation in front of it.
Result<std::filesystem::path> temp_file_path(const TempDirectorySource& directory, const IdSource& new_id,
                                             std::string_view prefix, std::string_view extension);

// Where the temporary files of print requests go and how they are named. production(): the
// system's temporary directory and a random UUID.
struct TempFiles {
    TempDirectorySource directory;
    IdSource new_id;

    Result<std::filesystem::path> path(std::string_view prefix, std::string_view extension) const {
        return temp_file_path(directory, new_id, prefix, extension);
    }
    static TempFiles production();
};

// Deletes a downloaded staging file; never fails (a file that cannot be deleted stays). A local
// document is never touched.
void discard_staged_document(const StagedDocument& document);

// Discards a staged document when the print ends, whatever its outcome: a customer's document has
// no business in the temporary folder after its print.
class StagedDocumentGuard {
public:
    explicit StagedDocumentGuard(StagedDocument document) : document_(std::move(document)) {}
    StagedDocumentGuard(const StagedDocumentGuard&) = delete;
    StagedDocumentGuard& operator=(const StagedDocumentGuard&) = delete;
    ~StagedDocumentGuard() { discard_staged_document(document_); }
    const StagedDocument& operator*() const { return document_; }
    const StagedDocument* operator->() const { return &document_; }

private:
    StagedDocument document_;
};

// A server that answers a document's address with a login or error page still answers "200 OK";
// printed, that page is a wasted sheet and a job reported done. Refuses a downloaded file whose
// server declared text/html, or whose content starts with "<" after white space and a byte-order
// mark: "Download failed: the server sent a web page, not a document ({content type})", with the
// declared type as sent, or "its content begins with markup" when no type is known.
Result<void> refuse_web_page(const std::filesystem::path& downloaded, std::string_view content_type);

// The prefixes of the agent's staging files: downloads, decoded PDF bytes and decoded raw data.
inline constexpr std::string_view kDownloadPrefix = "sp_job_";
inline constexpr std::string_view kDecodedPrefix = "sp_nup_";
inline constexpr std::string_view kRawDataPrefix = "sp_raw_";

// Deletes the staging files ("sp_job_*", "sp_nup_*", "sp_raw_*", regular files only) in `directory` that were
// last written more than `age` ago: what a crash or a power cut left behind. Files of prints still
// running are younger; anything that cannot be read or deleted is left. Returns how many went.
std::size_t remove_stale_staging_files(const std::filesystem::path& directory,
                                       std::chrono::hours age = std::chrono::hours(24));

}  // namespace corvanta::platform
