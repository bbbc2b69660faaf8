#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/filesystem.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_resource.hpp"
#include "utf8_text.hpp"

namespace corvanta::platform {

Result<std::filesystem::path> temp_directory() {
    // The same order of variables as the C library's tmpfile conventions.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(name); value && *value) return std::filesystem::path(value);
    }
    return std::filesystem::path("/tmp");
}

Result<std::filesystem::path> executable_path() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length < 0) return fail(last_os_error_text());
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

Result<std::filesystem::path> current_directory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return fail(last_os_error_text());
    std::filesystem::path path(cwd);
    std::free(cwd);
    return path;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return fail(last_os_error_text());
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

std::string path_to_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

std::filesystem::path path_from_text(const std::string& text) { return std::filesystem::path(text); }

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

Result<std::filesystem::path> user_config_directory() {
    // The XDG base directory rule: a relative $XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return std::filesystem::path(config);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(std::string("neither XDG_CONFIG_HOME nor HOME names a folder"));
    return std::filesystem::path(home) / ".config";
}

Result<std::filesystem::path> user_state_directory() {
    // As for the settings: a relative $XDG_STATE_HOME is invalid and ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return std::filesystem::path(state);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(std::string("neither XDG_STATE_HOME nor HOME names a folder"));
    return std::filesystem::path(home) / ".local" / "state";
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
    return {};
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(last_os_error_text());
    return OutputFile(fd);
}

Result<void> OutputFile::write(std::string_view bytes) {
    const int fd = static_cast<int>(native_);
    while (!bytes.empty()) {
        const ssize_t got = ::write(fd, bytes.data(), bytes.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(got));
    }
    return {};
}

Result<void> OutputFile::close() {
    if (native_ < 0) return {};
    const int fd = static_cast<int>(std::exchange(native_, -1));
    if (::close(fd) != 0) return fail(last_os_error_text());
    return {};
}

Result<std::string> read_document_file(const std::string& path, std::uint64_t max_bytes, std::string_view too_large_text) {
    // O_NONBLOCK: open() on a FIFO would otherwise wait for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("cannot open '" + path + "': " + last_os_error_text());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail("cannot open '" + path + "': " + last_os_error_text());
    if (!S_ISREG(info.st_mode)) return fail("The document is not a regular file: " + path);
    if (info.st_size == 0) return fail("The document is empty: " + path);
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fail(std::string(too_large_text));
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("cannot read '" + path + "': " + last_os_error_text());
        if (got == 0) break;  // the file shrank while it was read
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

namespace {
inline int no_descriptor() { return -1; }
using Fd = UniqueResource<int, ::close, no_descriptor>;
}  // namespace

Result<std::optional<std::string>> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing
    // for a regular file.
    const Fd owned(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!owned) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail("the file could not be read: " + last_os_error_text());
    }
    const int fd = owned.get();
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fail("the file could not be read: " + last_os_error_text());
    if (!S_ISREG(info.st_mode)) return fail(std::string("the file is not a regular file"));
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(file_larger_than_text(max_bytes));
    // Read to the end, but never more than the limit: the file may grow after fstat.
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("the file could not be read: " + last_os_error_text());
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > max_bytes) return fail(file_larger_than_text(max_bytes));
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace corvanta::platform
