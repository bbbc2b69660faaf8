/*
 * Implements the platform layer on POSIX with system calls and environment variables. Paths are
 * byte strings: path_to_text decodes them leniently and path_from_text passes the text through
 * unchanged. The readers open without blocking, then check the file type and size through fstat on
 * the opened descriptor before reading any byte. OutputFile keeps a raw descriptor in its intptr_t
 * field and closes it once. The executable path is read from the Linux /proc/self/exe link.
 */
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/utf8_text.hpp"
#include "platform/filesystem.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_resource.hpp"

namespace corvanta::platform {

Result<std::filesystem::path> temp_directory() {
    // The same order of variables as the C library's tmpfile conventions.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        // An empty variable is skipped just like an unset one; when none is set, /tmp is returned.
        if (const char* value = std::getenv(name); value && *value) return std::filesystem::path(value);
    }
    return std::filesystem::path("/tmp");
}

Result<std::filesystem::path> executable_path() {
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating NUL, so only the returned length bounds the text; the
    // buffer's extra byte is never used.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length < 0) return fail(last_os_error_text());
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

Result<std::filesystem::path> current_directory() {
    // With a null buffer, getcwd allocates one as large as needed; it is freed once the path has
    // copied it.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return fail(last_os_error_text());
    std::filesystem::path path(cwd);
    std::free(cwd);
    return path;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat info;
    // stat follows links, so a link whose target is missing counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // As with getcwd, a null buffer makes realpath allocate the result, freed after copying.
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
    // An unset value and one that is not valid UTF-8 both give nothing, so callers cannot tell the
    // two apart.
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

Result<std::filesystem::path> user_config_directory() {
    // The XDG base directory rule: a relative $XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return std::filesystem::path(config);
    const char* home = std::getenv("HOME");
    // HOME must be absolute too; an unset or relative HOME fails rather than building a relative
    // path.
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
    // Mode 0600 applies only when the file is created. An existing file keeps its mode and is
    // truncated to empty.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(last_os_error_text());
    return OutputFile(fd);
}

Result<OutputFile> OutputFile::append_private(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO planted there must not hold the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link,
        // so this error is worded as a link.
        if (errno == ELOOP) return fail(std::string("the file is a link or not a regular file"));
        return fail(last_os_error_text());
    }
    // Wrapped at once, so every early return below closes the descriptor.
    OutputFile file(fd);
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fail(last_os_error_text());
    // The file must also belong to the process's real user id, so a regular file owned by someone
    // else is refused with the same words.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return fail(std::string("the file is a link or not a regular file"));
    // A file another run left readable by others is made private.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return fail(last_os_error_text());
    return file;
}

Result<void> make_private_folder(const std::filesystem::path& path) {
    std::error_code error;
    // create_directories succeeds when the folder already exists, so later runs still reach the
    // checks below.
    std::filesystem::create_directories(path, error);
    if (error) return fail(error.message());
    struct stat info{};
    // lstat: a link of that name is refused, wherever it points.
    if (::lstat(path.c_str(), &info) != 0) return fail(last_os_error_text());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return fail(path_to_text(path) + " is a link or not a folder of this user");
    }
    // Only a folder with group or other bits is changed, e.g. 0755 becomes 0700; a folder already
    // at 0700 is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return fail(last_os_error_text());
    return {};
}

Result<void> OutputFile::write(std::string_view bytes) {
    // Loops because write may take fewer bytes than asked; a call interrupted before writing
    // anything is retried.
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
    // A closed or moved-from object does nothing, so close() may run again, as it does from the
    // destructor.
    if (native_ < 0) return {};
    // The field is cleared before ::close, so even a failed close is never tried a second time.
    const int fd = static_cast<int>(std::exchange(native_, -1));
    if (::close(fd) != 0) return fail(last_os_error_text());
    return {};
}

namespace {
inline int no_descriptor() { return -1; }
using Fd = UniqueResource<int, ::close, no_descriptor>;
}  // namespace

std::expected<std::string, RegularFileFault> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    using Kind = RegularFileFault::Kind;
    const auto fault = [](Kind kind, std::string os_text = {}) {
        return std::unexpected(RegularFileFault{kind, std::move(os_text)});
    };
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing
    // for a regular file.
    const Fd owned(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // Only ENOENT counts as Missing; e.g. EACCES on an existing file becomes CannotOpen.
    if (!owned) return fault(errno == ENOENT ? Kind::Missing : Kind::CannotOpen, last_os_error_text());
    const int fd = owned.get();
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fault(Kind::CannotOpen, last_os_error_text());
    if (!S_ISREG(info.st_mode)) return fault(Kind::NotRegular);
    // The size is checked before any read, so with max_bytes 0 every nonempty file stops here
    // unread.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fault(Kind::TooLarge);
    std::string bytes;
    // The stated size only sizes the reservation; the loop still reads to end of file, because the
    // file may change while it is read.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; any other negative result is a read fault.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fault(Kind::CannotRead, last_os_error_text());
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after each chunk, so a file that grows past the limit fails with at most one
        // extra 64 KiB chunk held.
        if (bytes.size() > max_bytes) return fault(Kind::TooLarge);
    }
    return bytes;
}

}  // namespace corvanta::platform
