#include "test_support.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

#ifdef _WIN32
#include "platform/win_handle.hpp"
#else
#include <cstdlib>
#endif

namespace corvanta::testing {
namespace {

#ifdef _WIN32
// Separator between entries of the PATH variable.
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

}  // namespace

// The result of executable_path() is dereferenced without a check; ".exe" is appended only on
// Windows.
std::filesystem::path helper_program(const std::string& name) {
    auto exe = platform::executable_path();
#ifdef _WIN32
    return exe->parent_path() / (name + ".exe");
#else
    return exe->parent_path() / name;
#endif
}

platform::CapturedOutput run_corvanta_call(const std::filesystem::path& folder, const std::string& command,
                                           const std::string& args_json) {
    // The file is always "args.json" in `folder` and is overwritten on each call.
    const auto args_file = folder / "args.json";
    std::ofstream(args_file, std::ios::binary) << args_json;
    auto run = platform::run_captured(platform::path_to_text(helper_program("corvanta-call")),
                                      {command, "--args-file", platform::path_to_text(args_file)});
    // A program that cannot be started is recorded as a non-fatal failure, and an empty
    // CapturedOutput lets the test go on.
    EXPECT_TRUE(run) << (run ? "" : run.error());
    return run ? *run : platform::CapturedOutput{};
}

std::string answer_line(const platform::CapturedOutput& output) {
    // Trailing line breaks are stripped first, so "a\nb\n\n" gives "b"; output without any break
    // is returned whole.
    std::string text = output.stdout_bytes;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto last_break = text.rfind('\n');
    return last_break == std::string::npos ? text : text.substr(last_break + 1);
}

std::filesystem::path powershell_stand_in_dir() { return platform::executable_path()->parent_path() / "ps-stand-in"; }


TempDir::TempDir() {
    // The UUID keeps folders of tests running at the same time apart.
    path_ = *platform::temp_directory() / ("corvanta-test-" + *platform::new_uuid_v4());
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// `name` may hold subfolders, which are created; an existing file is truncated.
std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return file;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The Win32 environment is what CreateProcessW passes on and what the agent reads.
    const std::wstring wide_name = platform::win::to_wide(name);
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? platform::win::to_wide(*value).c_str() : nullptr);
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

std::optional<std::string> get_environment(const std::string& name) {
#ifdef _WIN32
    return platform::environment_variable(name);
#else
    // The value is copied at once, because a later setenv may invalidate the pointer getenv
    // returned.
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
#endif
}

// previous_ is read through name_, which is declared first and so already set when previous_ is
// initialised.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(get_environment(name_)) {
    set_environment(name_, value);
}

// A variable that was unset before is removed again, because previous_ is then nullopt.
ScopedEnv::~ScopedEnv() { set_environment(name_, previous_); }

// The old entries follow `dir`; when PATH was unset the result is `dir` plus a trailing separator.
ScopedPathPrepend::ScopedPathPrepend(const std::filesystem::path& dir)
    : path_("PATH", platform::path_to_text(dir) + kPathListSeparator + get_environment("PATH").value_or("")) {}

PowerShellStandIn::PowerShellStandIn() : path_(powershell_stand_in_dir()) {
#ifdef _WIN32
    // Wine's ntdll exports wine_get_version; Windows' does not.
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        ADD_FAILURE() << "the PowerShell stand-in is installed only inside a Wine prefix";
        return;
    }
    auto target = platform::powershell_program();
    if (!target) {
        ADD_FAILURE() << target.error();
        return;
    }
    const auto path = platform::path_from_text(*target);
    std::error_code error;
    // The same error_code is reused, so only the copy's outcome is checked below.
    std::filesystem::create_directories(path.parent_path(), error);
    // Wine's own powershell.exe stub is there first; the copy replaces it in this prefix.
    std::filesystem::copy_file(powershell_stand_in_dir() / "powershell.exe", path,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) ADD_FAILURE() << "cannot install the PowerShell stand-in at " << *target << ": " << error.message();
#endif
}

// A missing file leaves the stream failed and nothing is read, giving "".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

}  // namespace corvanta::testing
