// The production print environment: real PowerShell (warm hosts unless switched off), SumatraPDF run with its output captured, the
// monotonic clock, the file-system search for SumatraPDF, progress lines on standard output and the
// driver's own answer for printer capabilities.
#include "print_environment.hpp"

#include "platform/filesystem.hpp"
#include "platform/printer_capabilities.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "powershell_host.hpp"
#include "sumatra_locator.hpp"

namespace corvanta {

ProgramRunner default_program_runner() {
    return [](const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
        platform::RunLimits limits;
        limits.time_limit = time_limit;
        return platform::run_captured(program, args, limits);
    };
}

PrintEnvironment PrintEnvironment::production() {
    PrintEnvironment environment;
    environment.powershell = pooled_powershell_runner();
    environment.run_program = default_program_runner();
    environment.clock = &system_clock();
    environment.locate_sumatra = [] { return corvanta::locate_sumatra(); };
    environment.temp_directory = [] { return platform::temp_directory(); };
    environment.new_id = [] { return platform::new_uuid_v4(); };
    environment.progress = write_progress_line;
    // The driver answers directly where the system has the call (Windows); elsewhere the member
    // stays empty and the print system says it has no capabilities.
    if (platform::has_printer_capabilities()) environment.printer_capabilities = platform::printer_capabilities;
    return environment;
}

}  // namespace corvanta
