// The production print environment: real PowerShell, real child processes, the monotonic clock,
// the file-system search for SumatraPDF and progress lines on standard output.
#include "print_environment.hpp"

#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "sumatra_locator.hpp"

namespace corvanta {
namespace {

class PlatformChild final : public ChildProcess {
public:
    explicit PlatformChild(platform::Child child) : child_(std::move(child)) {}
    Result<std::optional<std::uint32_t>> try_wait() override { return child_.try_wait(); }
    Result<void> terminate() override { return child_.terminate(); }

private:
    platform::Child child_;
};

}  // namespace

ProcessStarter default_process_starter() {
    return [](const std::string& program, const std::vector<std::string>& args) -> Result<std::unique_ptr<ChildProcess>> {
        auto child = platform::Child::spawn(program, args);
        if (!child) return fail(child.error());
        return std::make_unique<PlatformChild>(std::move(*child));
    };
}

PrintEnvironment PrintEnvironment::production() {
    PrintEnvironment environment;
    environment.powershell = default_powershell_runner();
    environment.start_process = default_process_starter();
    environment.clock = &system_clock();
    environment.locate_sumatra = [] { return corvanta::locate_sumatra(); };
    environment.temp_directory = [] { return platform::temp_directory(); };
    environment.new_id = [] { return platform::new_uuid_v4(); };
    environment.progress = write_progress_line;
    return environment;
}

}  // namespace corvanta
