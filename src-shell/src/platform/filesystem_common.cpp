// File-system operations built on the per-platform primitives.
#include <utility>

#include "platform/filesystem.hpp"

namespace corvanta::platform {

OutputFile::OutputFile(OutputFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

std::string file_larger_than_text(std::size_t max_bytes) {
    return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = OutputFile::create(path);
    if (!file) return fail(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->close();
}

}  // namespace corvanta::platform
