// corvanta-testapp: the agent started with the test switches of test_hooks.hpp and the product's
// start options. A GUI program on Windows, like the product.
#include <string>
#include <vector>

#include "test_hooks.hpp"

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
    auto startup = corvanta::test_hooks::startup();
    startup.options = corvanta::startup_options_or_exit(*args);
    corvanta::run(std::move(startup));
    return corvanta::kStartupFailureStatus;
}
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto startup = corvanta::test_hooks::startup();
    startup.options = corvanta::startup_options_or_exit(args);
    corvanta::run(std::move(startup));
    return corvanta::kStartupFailureStatus;
}
#endif
