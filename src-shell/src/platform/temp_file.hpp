// Names of the agent's temporary files: "{temporary directory}/{prefix}{id}{extension}", with the
// directory and the id taken from sources that tests replace.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "print_backend.hpp"
#include "result.hpp"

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

// Deletes a downloaded staging file after a successful print; never fails (a file that cannot be
// deleted stays). A local document is never touched.
void discard_staged_document(const StagedDocument& document);

}  // namespace corvanta::platform
