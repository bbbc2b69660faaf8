// File-system and process-environment facts the print pipeline needs, with paths as UTF-8 text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvanta::platform {

// The user's temporary directory, as the OS reports it.
Result<std::filesystem::path> temp_directory();
// Full path of the running executable.
Result<std::filesystem::path> executable_path();
Result<std::filesystem::path> current_directory();
// True when the file system can report the path's attributes (file or directory, links followed).
bool path_exists(const std::filesystem::path& path);
// The absolute path the file system reports for the opened file, links resolved; on Windows in
// the extended-length "\\?\" form.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// A path as UTF-8 text; parts that are not valid Unicode become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path path_from_text(const std::string& text);
// An environment variable as UTF-8; nothing when unset or not valid Unicode.
std::optional<std::string> environment_variable(const std::string& name);
// The user's folder for program settings: $XDG_CONFIG_HOME (else ~/.config) on Linux, the roaming
// application data folder (%APPDATA%) on Windows. The folder need not exist.
Result<std::filesystem::path> user_config_directory();
// The user's folder for state that outlives a run but is no setting (logs): $XDG_STATE_HOME (else
// ~/.local/state) on Linux, the local application data folder (%LOCALAPPDATA%) on Windows, where
// logs stay on this machine instead of roaming with the profile. The folder need not exist.
Result<std::filesystem::path> user_state_directory();
#ifdef _WIN32
// This process's arguments after the program name, as UTF-8, split the way the C run time splits
// them (CommandLineToArgvW). wWinMain gets only the raw command line.
Result<std::vector<std::string>> command_line_arguments();
#endif

// A small file's bytes (a settings file): nothing when there is no file at `path`. Anything but a
// regular file of at most `max_bytes` is refused before it is read: a FIFO would block the reader
// until a writer comes, and a device such as /dev/zero never ends. A link to a regular file is
// followed. Errors: "the file is not a regular file", "the file is larger than {max_bytes} bytes",
// "the file could not be read: {message} (os error {code})".
Result<std::optional<std::string>> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
// "the file is larger than {max_bytes} bytes", shared by both platforms' read_small_regular_file.
std::string file_larger_than_text(std::size_t max_bytes);

// Writes `bytes` to `path`, creating or replacing the file. Errors as "{message} (os error {code})".
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// Creates `path` and its missing parents and makes sure it is a folder of this user that nobody
// else may enter (mode 0700 on POSIX; the user's own profile folders on Windows). A link there, or
// another user's folder, is refused: "{path} is a link or not a folder of this user".
Result<void> make_private_folder(const std::filesystem::path& path);

// Deletes a file; failures are reported but callers may ignore them.
Result<void> remove_file(const std::filesystem::path& path);

// What reading a file that must be a regular one met; read_small_regular_file and
// read_document_file word it each in their own way.
struct RegularFileFault {
    enum class Kind { Missing, NotRegular, TooLarge, CannotOpen, CannotRead };
    Kind kind = Kind::CannotOpen;
    std::string os_text;  // Missing, CannotOpen, CannotRead: "{message} (os error {code})"
};

// The bytes of the regular file at `path`, never more than `max_bytes` (a file that grows past them
// while it is read is TooLarge too). Anything but a regular file is refused before a byte is read:
// a FIFO would block the reader until a writer comes, a device such as /dev/zero never ends.
std::expected<std::string, RegularFileFault> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Reads a document that is to be sent to a printer whole: only a regular file with something in it
// and at most `max_bytes`, so a FIFO, a device such as /dev/zero or a directory never blocks or
// floods a worker. Errors: "The document is not a regular file: {path}", "The document is empty:
// {path}", `too_large_text`, "cannot open '{path}': {reason}", "cannot read '{path}': {reason}".
Result<std::string> read_document_file(const std::string& path, std::uint64_t max_bytes, std::string_view too_large_text);

// Whether `path` can be printed as a document: a regular file with something in it. Nothing is
// read. Errors as the CUPS print system words them: "The document is not a regular file: {path}",
// "The document is empty: {path}", "Failed to submit print job: cannot open '{path}': {reason}".
Result<void> check_document_file(const std::string& path);

// The character that separates the directories of `PATH`: ";" on Windows, ":" elsewhere.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// A file written piece by piece (a decoded document), created or replaced when opened and closed
// by its destructor. Errors as "{message} (os error {code})".
class OutputFile {
public:
    static Result<OutputFile> create(const std::filesystem::path& path);
    // Opens `path` for appending, created where missing with access for this user alone (0600 on
    // POSIX). A link at `path` is never followed (O_NOFOLLOW; a reparse point on Windows) and
    // anything but a regular file is refused: "the file is a link or not a regular file".
    static Result<OutputFile> append_private(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Result<void> write(std::string_view bytes);
    // Closes the file, reporting what the OS reports only at close (a full disk on a network share).
    Result<void> close();

private:
    // A file descriptor or a HANDLE; -1 is "none" for both (INVALID_HANDLE_VALUE is -1).
    explicit OutputFile(std::intptr_t native) : native_(native) {}
    std::intptr_t native_ = -1;
};

}  // namespace corvanta::platform
