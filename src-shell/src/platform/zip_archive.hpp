// Writing a zip file from named entries held in memory (the diagnostics bundle). Linux writes it with
// libarchive (zip_archive_posix.cpp); Windows with zlib's deflate and a container of our own
// (zip_archive_win.cpp), as no zip library of its own builds there and Windows offers none to
// programs, only tar.exe and PowerShell's Compress-Archive, which would have to be started.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/result.hpp"

namespace corvanta::platform {

struct ZipEntry {
    std::string name;  // "logs/corvanta.log": '/' between folders, no leading '/', no ".."
    std::string bytes;
};

// Writes every entry, deflated, into a new zip file at `path`, replacing one that is there. The
// file is written beside `path` first and moved into place once complete. Errors: "cannot write
// the zip file {path}: {reason}".
Result<void> write_zip(const std::filesystem::path& path, std::span<const ZipEntry> entries);

}  // namespace corvanta::platform
