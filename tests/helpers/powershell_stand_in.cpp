// A stand-in for `powershell`: records its arguments and answers as the test directs.
//   CORVANTA_PS_RECORD  file that receives every argument followed by a NUL byte
//   CORVANTA_PS_STDOUT  file whose bytes are written to standard output
//   CORVANTA_PS_STDERR  file whose bytes are written to standard error
//   CORVANTA_PS_EXIT    exit code (default 0)
//   CORVANTA_PS_SLEEP_MS  milliseconds to sleep before answering (a PowerShell that hangs)
//   CORVANTA_PS_CONSOLE file that receives "window" when the process has a visible console window,
//                       else "none"
//   CORVANTA_PS_STARTS  file that gets a line per start: "host" or "command"
//   CORVANTA_PS_HOST_DIE  a host ends (exit 9) when a request arrives, without answering
// Started as a warm host ("-NoProfile -EncodedCommand {loop}") it speaks the host's frames: for each
// request line "{marker} {base64 script}" it records the script as a run of its own would have
// been recorded and answers as above, then "{marker} {exit}\n" on standard output and "{marker}\n"
// on standard error.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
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

void record_args(const std::vector<std::string>& args) {
    if (const std::string record = variable("CORVANTA_PS_RECORD"); !record.empty()) {
        std::ofstream out(record, std::ios::binary | std::ios::trunc);
        for (const auto& arg : args) out << arg << '\0';
    }
}

// Sleeps, then writes the answer files; returns the exit code.
int answer() {
    if (const std::string sleep = variable("CORVANTA_PS_SLEEP_MS"); !sleep.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(sleep)));
    }
    copy_file_to(variable("CORVANTA_PS_STDOUT"), stdout);
    copy_file_to(variable("CORVANTA_PS_STDERR"), stderr);
    const std::string code = variable("CORVANTA_PS_EXIT");
    return code.empty() ? 0 : std::atoi(code.c_str());
}

std::string from_base64(const std::string& text) {
    std::string bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? std::strchr(alphabet, c) : nullptr;
        if (!at) continue;  // padding
        group = (group << 6) | static_cast<std::uint32_t>(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    return bytes;
}

void count_start(const char* kind) {
    if (const std::string starts = variable("CORVANTA_PS_STARTS"); !starts.empty()) {
        std::ofstream(starts, std::ios::binary | std::ios::app) << kind << '\n';
    }
}

int host_loop() {
    for (std::string line; std::getline(std::cin, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) return 2;
        if (!variable("CORVANTA_PS_HOST_DIE").empty()) return 9;
        const std::string marker = line.substr(0, space);
        record_args({"-NoProfile", "-Command", from_base64(line.substr(space + 1))});
        const int code = answer();
        std::fprintf(stdout, "%s %d\n", marker.c_str(), code);
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", marker.c_str());
        std::fflush(stderr);
    }
    return 0;
}

}  // namespace

CORVANTA_HELPER_MAIN {
    binary_streams();
    const auto args = utf8_args(argc, argv);
    const bool host = args.size() == 4 && args[1] == "-NoProfile" && args[2] == "-EncodedCommand";
    count_start(host ? "host" : "command");
    if (!host) record_args(std::vector<std::string>(args.begin() + 1, args.end()));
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
    return host ? host_loop() : answer();
}
