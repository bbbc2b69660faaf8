#include "platform/temp_file.hpp"

#include "platform/filesystem.hpp"
#include "platform/random.hpp"

namespace corvanta::platform {

Result<std::filesystem::path> temp_file_path(const TempDirectorySource& directory, const IdSource& new_id,
                                             std::string_view prefix, std::string_view extension) {
    auto folder = directory();
    if (!folder) return fail(folder.error());
    auto id = new_id();
    if (!id) return fail(id.error());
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

}  // namespace corvanta::platform
