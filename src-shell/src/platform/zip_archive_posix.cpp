// The zip file through libarchive (Debian's libarchive-dev).
#include "platform/zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <system_error>

#include "platform/filesystem.hpp"
#include "platform/unique_resource.hpp"

namespace corvanta::platform {
namespace {

using ArchiveWriter = UniqueResource<struct archive*, archive_write_free>;
using ArchiveEntry = UniqueResource<struct archive_entry*, archive_entry_free>;

// Every entry into the zip file at `partial`; the reason when that failed.
Result<void> write_entries(const std::filesystem::path& partial, std::span<const ZipEntry> entries) {
    // Wraps fail so that every exit below returns the same Result type.
    const auto failed = [](const std::string& reason) { return fail(reason); };
    // The writer frees the archive with archive_write_free on every return path, including the
    // early error returns.
    ArchiveWriter writer(archive_write_new());
    if (!writer) return failed("out of memory");
    // Reads libarchive's own message for the last error on this writer; when it has none, a fixed
    // text is used.
    const auto archive_error = [&] {
        const char* text = archive_error_string(writer.get());
        return failed(text ? text : "unknown libarchive error");
    };
    // The format, the compression and the output file are set in this order, and the file is
    // opened last. Whichever call fails first stops the chain and reports libarchive's message.
    if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_zip_set_compression_deflate(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), partial.c_str()) != ARCHIVE_OK)
        return archive_error();
    // One timestamp is taken before the loop, so every entry gets the same modification time.
    const std::time_t now = std::time(nullptr);
    for (const auto& file : entries) {
        // Each entry's metadata object is freed at the end of its iteration by ArchiveEntry.
        ArchiveEntry entry(archive_entry_new());
        if (!entry) return failed("out of memory");
        archive_entry_set_pathname_utf8(entry.get(), file.name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size has to be set before the header is written, so that the header records how many
        // data bytes follow.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.bytes.size()));
        archive_entry_set_mtime(entry.get(), now, 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return archive_error();
        // An empty entry gets only its header; for the rest, a short write counts as a failure.
        if (!file.bytes.empty() &&
            archive_write_data(writer.get(), file.bytes.data(), file.bytes.size()) != static_cast<la_ssize_t>(file.bytes.size()))
            return archive_error();
    }
    // Closing the archive writes out the end of the zip and its directory, so a failure here means
    // the file is incomplete.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return archive_error();
    return {};
}

}  // namespace

// Writes to the path with ".partial" appended and then renames that file over path. A failure at
// either step removes the partial file and reports one message.
Result<void> write_zip(const std::filesystem::path& path, std::span<const ZipEntry> entries) {
    const auto partial = std::filesystem::path(path).concat(".partial");
    auto written = write_entries(partial, entries);
    std::error_code error;
    // The rename runs only after a complete write, so path never holds a half-written archive.
    if (written) std::filesystem::rename(partial, path, error);
    if (!written || error) {
        std::error_code ignored;
        // Any error from removing the partial file is ignored, so the original failure is what
        // gets reported.
        std::filesystem::remove(partial, ignored);
        // When the writing succeeded, the failure was the rename, so its error_code message is
        // used; otherwise the reason from write_entries is used.
        return fail("cannot write the zip file " + path_to_text(path) + ": " + (written ? error.message() : written.error()));
    }
    return {};
}

}  // namespace corvanta::platform
