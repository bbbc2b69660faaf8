/*
 * Implements the platform layer on Windows over wide-character Win32 calls, converting paths and
 * environment values between UTF-8 and UTF-16 at this boundary. Calls that fill a caller's buffer
 * and return a length go through grow_buffer, which retries with a larger buffer. Queries open the
 * path with no access rights and backup semantics so that directories open too, and the readers
 * check the file type and attributes on the opened handle before any byte is read. OutputFile
 * stores the HANDLE in its intptr_t field and relies on INVALID_HANDLE_VALUE being -1.
 */
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/os_error.hpp"
#include "platform/win_handle.hpp"

#include <shellapi.h>
#include <shlobj.h>

namespace corvanta::platform {
namespace {

// Calls a "fill this buffer" API until the buffer is large enough.
template <class Fill>
Result<std::wstring> grow_buffer(Fill fill) {
    // Starts at MAX_PATH + 1 characters. A length below the buffer size means the text fit and is
    // copied without its terminator; any other nonzero length grows the buffer to the larger of
    // double and length + 1, e.g. size 261 returning 300 grows to 522.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        // Zero is treated as failure, worded from the thread's last error.
        if (length == 0) return fail(last_os_error_text());
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, length + 1));
    }
}

win::FileHandle open_for_query(const std::filesystem::path& path) {
    // No access rights are needed to query a file; backup semantics lets directories open too.
    return win::FileHandle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

Result<std::filesystem::path> temp_directory() {
    auto text = grow_buffer([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
    if (!text) return fail(text.error());
    return std::filesystem::path(*text);
}

Result<std::filesystem::path> executable_path() {
    // A null module handle asks for the running executable's own file.
    auto text = grow_buffer([](wchar_t* buffer, DWORD size) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
        return length == size ? size : length;  // a full buffer means the name was cut
    });
    if (!text) return fail(text.error());
    return std::filesystem::path(*text);
}

Result<std::filesystem::path> current_directory() {
    auto text = grow_buffer([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
    if (!text) return fail(text.error());
    return std::filesystem::path(*text);
}

bool path_exists(const std::filesystem::path& path) {
    // The attributes belong to the entry itself, not to a link's target.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A plain entry exists once its attributes come back. Only a reparse point needs its target
    // opened, to match the POSIX stat, which follows links.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    return static_cast<bool>(open_for_query(path));  // a link exists when its target does
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // The final name is read from an open handle, so the file system itself resolves links in the
    // path.
    win::FileHandle file = open_for_query(path);
    if (!file) return fail(last_os_error_text());
    // VOLUME_NAME_DOS gives the extended-length "\\?\C:\..." form.
    auto text = grow_buffer([&](wchar_t* buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(file.get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!text) return fail(text.error());
    return std::filesystem::path(*text);
}

std::string path_to_text(const std::filesystem::path& path) { return win::to_utf8(path.native()); }

std::filesystem::path path_from_text(const std::string& text) { return std::filesystem::path(win::to_wide(text)); }

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = win::to_wide(name);
    // With no buffer the call returns the size needed including the terminator, or 0 when the
    // variable is unset.
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // A value that grew between the two calls returns a size at or above the buffer's and is
    // reported as nothing, as is a failure.
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    // Unpaired surrogates fail this check, so a value that UTF-8 cannot carry is reported as
    // unset.
    if (!win::is_valid_utf16(value)) return std::nullopt;
    return win::to_utf8(value);
}

Result<std::filesystem::path> user_config_directory() {
    // The string is ours even when the call fails.
    win::CoTaskString folder;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, folder.put());
    if (FAILED(found)) return fail("the application data folder is unknown: " + os_error_text(found));
    // The path is copied out of the folder string before folder goes out of scope.
    return std::filesystem::path(std::wstring(win::view(folder.get())));
}

Result<std::filesystem::path> user_state_directory() {
    // The same lookup as user_config_directory, for the local folder that does not roam with the
    // profile.
    win::CoTaskString folder;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, folder.put());
    if (FAILED(found)) return fail("the local application data folder is unknown: " + os_error_text(found));
    return std::filesystem::path(std::wstring(win::view(folder.get())));
}

Result<std::vector<std::string>> command_line_arguments() {
    int count = 0;
    // LocalFree releases the whole array with its strings.
    const win::LocalArgv argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv) return fail("the command line could not be read: " + last_os_error_text());
    std::vector<std::string> arguments;
    // Index 0 is the program name and is skipped; e.g. a command line with two arguments gives
    // count 3 and two strings.
    for (int i = 1; i < count; ++i) arguments.push_back(win::to_utf8(argv.get()[i]));
    return arguments;
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) return fail(last_os_error_text());
    return {};
}

namespace {
// Undoes the reinterpret_cast in create and append_private; the intptr_t keeps the HANDLE bits
// unchanged.
HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    // Share mode 0 lets no other handle open the file while it is written. CREATE_ALWAYS truncates
    // an existing file to empty.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
    return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

Result<OutputFile> OutputFile::append_private(const std::filesystem::path& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself rather than its
    // target; it is then refused below. The folder under %LOCALAPPDATA% is the user's alone.
    // Writers are shared: a second start logs its hand-over to the running agent's file before it
    // exits, and FILE_APPEND_DATA puts each process's write whole at the end.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
    // Wrapped at once, so each refusal below closes the handle.
    OutputFile opened(reinterpret_cast<std::intptr_t>(file));
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_TYPE_DISK shuts out pipes, consoles and devices. The attribute check then refuses a
    // directory, or a link that was opened as itself.
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return fail(std::string("the file is a link or not a regular file"));
    }
    return opened;
}

Result<void> make_private_folder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(error.message());
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_os_error_text());
    // Only a real directory that is no reparse point passes. Unlike the POSIX version, no owner
    // check or permission change is made here.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fail(path_to_text(path) + " is a link or not a folder of this user");
    }
    return {};
}

Result<void> OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD length, so bytes go out in pieces of at most 1 GiB; e.g. 3 GiB
        // needs at least three calls, more when a call writes less.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(native_), bytes.data(), chunk, &written, nullptr)) return fail(last_os_error_text());
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> OutputFile::close() {
    // A closed or moved-from object holds -1, the value INVALID_HANDLE_VALUE has.
    if (native_ == -1) return {};
    // The field is cleared before CloseHandle, so a failed close is not tried again by the
    // destructor.
    if (!::CloseHandle(as_handle(std::exchange(native_, -1)))) return fail(last_os_error_text());
    return {};
}

std::expected<std::string, RegularFileFault> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    using Kind = RegularFileFault::Kind;
    const auto fault = [](Kind kind, std::string os_text = {}) {
        return std::unexpected(RegularFileFault{kind, std::move(os_text)});
    };
    // Backup semantics let a directory open, so that it is named as what it is rather than as
    // "access denied".
    win::FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        // The code is read at once, before any other call can replace the thread's last error.
        const DWORD error = ::GetLastError();
        // A missing file and a missing folder on the way both count as Missing; any other error,
        // e.g. access denied or a sharing violation, is CannotOpen.
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return fault(missing ? Kind::Missing : Kind::CannotOpen, os_error_text(error));
    }
    // A named pipe, a console or a device opens like a file; only a disk file that is no directory
    // is read.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fault(Kind::NotRegular);
    if (!::GetFileInformationByHandle(file.get(), &info)) return fault(Kind::CannotOpen, last_os_error_text());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fault(Kind::NotRegular);
    // The size comes in two 32-bit halves; e.g. high 1 and low 0 make 4294967296 bytes.
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Compared before any read, so a zero limit refuses every nonempty file unread.
    if (size > max_bytes) return fault(Kind::TooLarge);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    // A 64 KiB buffer; the loop reads until ReadFile reports 0 bytes at end of file, not trusting
    // the stated size.
    std::vector<char> buffer(1u << 16);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return fault(Kind::CannotRead, last_os_error_text());
        }
        if (got == 0) break;
        bytes.append(buffer.data(), got);
        // Rechecked after each chunk, so a file that grows while it is read fails with at most one
        // chunk over the limit.
        if (bytes.size() > max_bytes) return fault(Kind::TooLarge);
    }
    return bytes;
}

}  // namespace corvanta::platform
