// File-system operations built on the per-platform primitives.
#include <utility>

#include "platform/filesystem.hpp"

namespace corvanta::platform {

// Takes the other object's handle and leaves -1 behind, so the moved-from object's close() and
// destructor do nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Self-assignment is skipped, because closing first would release the very handle that is
    // about to be kept. An error from closing the old file is dropped.
    if (this != &other) {
        (void)close();
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

// A destructor cannot report a close error; callers that need one call close() themselves first.
OutputFile::~OutputFile() { (void)close(); }

std::string file_larger_than_text(std::size_t max_bytes) {
    return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

// A missing file is no error here but an empty optional. Open and read faults are worded alike, as
// one message carrying the OS text.
Result<std::optional<std::string>> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto bytes = read_regular_file(path, max_bytes);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    using Kind = RegularFileFault::Kind;
    switch (bytes.error().kind) {
        case Kind::Missing: return std::optional<std::string>();
        case Kind::NotRegular: return fail(std::string("the file is not a regular file"));
        case Kind::TooLarge: return fail(file_larger_than_text(max_bytes));
        case Kind::CannotOpen:
        case Kind::CannotRead: break;
    }
    return fail("the file could not be read: " + bytes.error().os_text);
}

// On success, emptiness is checked as well. A missing file is worded as a failed open, like any
// other open fault.
Result<std::string> read_document_file(const std::string& path, std::uint64_t max_bytes, std::string_view too_large_text) {
    auto bytes = read_regular_file(path_from_text(path), max_bytes);
    if (bytes) {
        if (bytes->empty()) return fail("The document is empty: " + path);
        return std::move(*bytes);
    }
    using Kind = RegularFileFault::Kind;
    switch (bytes.error().kind) {
        case Kind::NotRegular: return fail("The document is not a regular file: " + path);
        case Kind::TooLarge: return fail(std::string(too_large_text));
        case Kind::CannotRead: return fail("cannot read '" + path + "': " + bytes.error().os_text);
        case Kind::Missing:
        case Kind::CannotOpen: break;
    }
    return fail("cannot open '" + path + "': " + bytes.error().os_text);
}

Result<void> check_document_file(const std::string& path) {
    // A limit of no bytes: a regular file with something in it stops at the size check, unread.
    auto bytes = read_regular_file(path_from_text(path), 0);
    // Success under a limit of zero happens only for an empty file; a file of even 1 byte comes
    // back as TooLarge, which is the success case below.
    if (bytes) return fail("The document is empty: " + path);
    using Kind = RegularFileFault::Kind;
    switch (bytes.error().kind) {
        case Kind::TooLarge: return {};
        case Kind::NotRegular: return fail("The document is not a regular file: " + path);
        case Kind::Missing:
        case Kind::CannotOpen:
        case Kind::CannotRead: break;
    }
    return fail("Failed to submit print job: cannot open '" + path + "': " + bytes.error().os_text);
}

// The close result is returned rather than left to the destructor, so a failure the OS reports
// only at close reaches the caller. After a failed write the destructor closes the file.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = OutputFile::create(path);
    if (!file) return fail(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->close();
}

}  // namespace corvanta::platform
