// The process entry: a GUI program on Windows (no console), a plain program elsewhere. Reads the
// start options (command line, then the per-user settings file) before anything starts. The same
// entry serves every program built on the agent; each links its own program_startup().
#include <string>
#include <vector>

#include "lib/run.hpp"

#ifdef _WIN32
#include <windows.h>

#include <iostream>

#include "platform/filesystem.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    auto args = corvanta::platform::command_line_arguments();
    if (!args) {
        std::cerr << "corvanta: " << args.error() << std::endl;
        return corvanta::kUsageStatus;
    }
    auto startup = corvanta::program_startup();
    startup.options = corvanta::startup_options_or_exit(*args);
    corvanta::run(std::move(startup));
    return corvanta::kStartupFailureStatus;
}
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto startup = corvanta::program_startup();
    startup.options = corvanta::startup_options_or_exit(args);
    corvanta::run(std::move(startup));
    return corvanta::kStartupFailureStatus;
}
#endif
