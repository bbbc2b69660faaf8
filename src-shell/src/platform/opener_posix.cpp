// Opening addresses on Linux desktops: xdg-open, started in the background by a short-lived shell
// so the window never waits for a browser and no zombie is left (the shell exits at once and
// xdg-open is re-parented). The address is passed as a positional argument, never as script text.
#include <filesystem>

#include "platform/opener.hpp"
#include "platform/process.hpp"

namespace corvanta::platform {
namespace {

constexpr const char* kBackgroundXdgOpen =
    "command -v xdg-open >/dev/null 2>&1 || exit 127\n"
    "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &";

Result<void> run_xdg_open(const std::string& argument) {
    auto run = run_captured("sh", {"-c", kBackgroundXdgOpen, "sh", argument});
    if (!run) return fail(run.error());
    if (run->exit_code == 127) return fail("xdg-open was not found on PATH");
    if (run->exit_code != 0) return fail("xdg-open could not be started: " + exit_status_text(run->exit_code));
    return {};
}

}  // namespace

Result<void> open_address(const std::string& address) { return run_xdg_open(address); }

Result<void> reveal_in_folder(const std::string& path) {
    // Selecting a file needs a file-manager D-Bus interface that not every desktop has; the
    // folder that holds it is opened instead.
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    if (error) return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    return run_xdg_open(canonical.parent_path().string());
}

}  // namespace corvanta::platform
