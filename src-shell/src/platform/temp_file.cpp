/*
 * Builds the names of the agent's temporary files and clears staging files away. temp_file_path
 * joins a directory and an id taken from replaceable sources. refuse_web_page judges a download by
 * its declared type and its first bytes. remove_stale_staging_files sweeps leftovers by name
 * prefix and age, while discard_staged_document deletes only files marked downloaded.
 */
#include "platform/temp_file.hpp"

#include <algorithm>
#include <fstream>

#include "platform/filesystem.hpp"
#include "platform/random.hpp"

namespace corvanta::platform {

Result<std::filesystem::path> temp_file_path(const TempDirectorySource& directory, const IdSource& new_id,
                                             std::string_view prefix, std::string_view extension) {
    // The directory is asked before the id, so a failing directory source leaves the id source
    // uncalled.
    auto folder = directory();
    if (!folder) return fail(folder.error());
    auto id = new_id();
    if (!id) return fail(id.error());
    // For example, prefix "sp_job_", id "abc" and extension ".pdf" give "sp_job_abc.pdf" inside
    // the folder.
    std::string name(prefix);
    name.append(*id).append(extension);
    return *folder / path_from_text(name);
}

TempFiles TempFiles::production() {
    return {[] { return temp_directory(); }, [] { return new_uuid_v4(); }};
}

void discard_staged_document(const StagedDocument& document) {
    if (document.downloaded) (void)remove_file(path_from_text(document.path));
}

namespace {

bool declares_html(std::string_view content_type) {
    // Keeps the media type before any parameters. For example, " Text/HTML ; charset=utf-8" is cut
    // to " Text/HTML ", trimmed at both ends and lowered to "text/html", which matches.
    std::string media(content_type.substr(0, content_type.find(';')));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
    std::size_t first = 0;
    while (first < media.size() && (media[first] == ' ' || media[first] == '\t')) ++first;
    media.erase(0, first);
    for (char& c : media) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return media == "text/html";
}

bool starts_like_markup(std::string_view head) {
    // Strips at most one byte-order mark: UTF-8, UTF-16 little-endian or UTF-16 big-endian.
    for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFF\xFE"), std::string_view("\xFE\xFF")}) {
        if (head.starts_with(mark)) {
            head.remove_prefix(mark.size());
            break;
        }
    }
    // The zero bytes are the other half of UTF-16 characters.
    for (char c : head) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') continue;
        // The first byte that is neither white space nor zero decides. A head that is empty or all
        // blank is not markup.
        return c == '<';
    }
    return false;
}

}  // namespace

Result<void> refuse_web_page(const std::filesystem::path& downloaded, std::string_view content_type) {
    // Only the first 1024 bytes are inspected.
    std::string head(1024, '\0');
    std::ifstream file(downloaded, std::ios::binary);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // gcount is clamped at zero before the cast. A short file cuts head to what was read, and a
    // file that cannot be opened leaves it empty, so then only the declared type decides.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (!declares_html(content_type) && !starts_like_markup(head)) return {};
    return fail("Download failed: the server sent a web page, not a document (" +
                (content_type.empty() ? std::string("its content begins with markup") : std::string(content_type)) + ")");
}

std::size_t remove_stale_staging_files(const std::filesystem::path& directory, std::chrono::hours age) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Uses the error_code overload, so a missing or unreadable directory returns 0 instead of
    // throwing.
    fs::directory_iterator entries(directory, error);
    if (error) return 0;
    const auto now = fs::file_time_type::clock::now();
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = path_to_text(entry.path().filename());
        if (!name.starts_with(kDownloadPrefix) && !name.starts_with(kDecodedPrefix) && !name.starts_with(kRawDataPrefix)) continue;
        std::error_code unknown;
        // Not following links: a link named like ours is not ours to judge by its target.
        if (!entry.is_regular_file(unknown) || entry.is_symlink(unknown)) continue;
        const auto written = entry.last_write_time(unknown);
        // A file whose write time cannot be read is kept. A file exactly `age` old is also kept;
        // only older files are removed.
        if (unknown || now - written <= age) continue;
        if (remove_file(entry.path())) ++removed;
    }
    return removed;
}

}  // namespace corvanta::platform
