// Process helpers shared by both platforms.
#include <cstdio>

#include "platform/process.hpp"

namespace corvanta::platform {

std::string quote_windows_command_line(const std::vector<std::string>& args) {
    // The C run time's parser (which PowerShell's entry uses too) splits at unquoted white space,
    // reads \" as a literal quote, and halves runs of backslashes only when a quote follows them.
    // So quote arguments that hold white space or quotes (and empty ones, which would vanish), and
    // double exactly the backslashes that precede a quote, including the closing one.
    std::string line;
    for (std::size_t n = 0; n < args.size(); ++n) {
        const std::string& arg = args[n];
        if (n > 0) line.push_back(' ');
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line.append(arg);
            continue;
        }
        line.push_back('"');
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line.push_back(c);
        }
        line.append(backslashes * 2, '\\');
        line.push_back('"');
    }
    return line;
}

Result<void> check_no_nul(const std::string& program, const std::vector<std::string>& args) {
    const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (has_nul(program)) return fail("program name contains a NUL character");
    for (const auto& arg : args) {
        if (has_nul(arg)) return fail("an argument contains a NUL character, which no command line can hold");
    }
    return {};
}

std::string exit_status_text(std::uint32_t code) {
    if (code < 2147483648u) return "exit code: " + std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return std::string("exit code: 0x") + hex;
}

}  // namespace corvanta::platform
