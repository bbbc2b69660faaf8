// corvanta-call on the PowerShell print system, whatever the platform's own is: the tests drive it
// with the PowerShell stand-in and its fixture module. CORVANTA_TEST_JOB_START_S shortens the wait
// for a job that never starts (60 s in the product).
#include <string>

#include "platform/filesystem.hpp"
#include "powershell_print_backend.hpp"
#include "tools/corvanta_call.hpp"

int main(int argc, char** argv) {
    return corvanta::corvanta_call_entry(argc, argv, [] {
        auto environment = corvanta::PrintEnvironment::production();
        if (auto seconds = corvanta::platform::environment_variable("CORVANTA_TEST_JOB_START_S")) {
            environment.job_limits.start = std::chrono::seconds(std::stoi(*seconds));
        }
        return std::make_shared<corvanta::PowerShellPrintBackend>(std::move(environment));
    });
}
