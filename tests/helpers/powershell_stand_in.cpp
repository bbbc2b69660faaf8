// A stand-in for `powershell`: records its arguments and answers as the test directs.
//   CORVANTA_PS_RECORD  file that receives every argument followed by a NUL byte
//   CORVANTA_PS_STDOUT  file whose bytes are written to standard output
//   CORVANTA_PS_STDERR  file whose bytes are written to standard error
//   CORVANTA_PS_EXIT    exit code (default 0)
//   CORVANTA_PS_SLEEP_MS  milliseconds to sleep before answering (a PowerShell that hangs)
//   CORVANTA_PS_CONSOLE file that receives "window" when the process has a visible console window,
//                       else "none"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "args_utf8.hpp"

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void copy_file_to(const std::string& path, std::FILE* stream) {
    if (path.empty()) return;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string text = bytes.str();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

CORVANTA_HELPER_MAIN {
    binary_streams();
    const auto args = utf8_args(argc, argv);
    if (const std::string record = variable("CORVANTA_PS_RECORD"); !record.empty()) {
        std::ofstream out(record, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << '\0';
    }
    if (const std::string record = variable("CORVANTA_PS_CONSOLE"); !record.empty()) {
#ifdef _WIN32
        // Visible, as a user would see it: a console may exist without a window on screen.
        const HWND console = ::GetConsoleWindow();
        const bool window = console != nullptr && ::IsWindowVisible(console);
#else
        const bool window = false;
#endif
        std::ofstream(record, std::ios::binary | std::ios::trunc) << (window ? "window" : "none");
    }
    if (const std::string sleep = variable("CORVANTA_PS_SLEEP_MS"); !sleep.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(sleep)));
    }
    copy_file_to(variable("CORVANTA_PS_STDOUT"), stdout);
    copy_file_to(variable("CORVANTA_PS_STDERR"), stderr);
    const std::string code = variable("CORVANTA_PS_EXIT");
    return code.empty() ? 0 : std::atoi(code.c_str());
}
