// Stands in for SumatraPDF.exe and msedge.exe in the print integration tests (the role follows the
// program's own file name). It records its arguments in "{fixture}.log", waits, and on exit code 0
// prints: it drops a file naming the printer and the printed file into "{fixture}.spool", which the PowerShell print
// fixture takes into the printer's queue. Set by the test through the environment:
//   CORVANTA_PRINT_FIXTURE             the fixture file (log and spool sit beside it)
//   CORVANTA_FAKE_{ROLE}_EXIT          exit code (default 0); ROLE is SUMATRA or EDGE
//   CORVANTA_FAKE_{ROLE}_DELAY_MS      time before exiting (default 0)
// It writes a log line to standard output, and on a failure two lines to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

std::string variable(const std::string& name, const std::string& fallback = "") {
    const char* value = std::getenv(name.c_str());
    return value ? value : fallback;
}

std::string unquote(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = std::filesystem::path(argv[0]).filename().string();
    const bool edge = self.find("msedge") != std::string::npos;
    const std::string role = edge ? "EDGE" : "SUMATRA";
    const std::string fixture = variable("CORVANTA_PRINT_FIXTURE");
    const std::vector<std::string> args(argv + 1, argv + argc);

    std::string printer;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!edge && args[i] == "-print-to" && i + 1 < args.size()) printer = args[i + 1];
        if (edge && args[i].starts_with("--printer-name=")) printer = unquote(args[i].substr(15));
    }
    if (!fixture.empty()) {
        std::string line = edge ? "msedge" : "sumatra";
        for (const auto& arg : args) line += "\t" + arg;
        std::ofstream(fixture + ".log", std::ios::app) << line << "\n";
        std::ofstream(fixture + ".pids", std::ios::app) << ::getpid() << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(variable("CORVANTA_FAKE_" + role + "_DELAY_MS", "0"))));
    const int code = std::stoi(variable("CORVANTA_FAKE_" + role + "_EXIT", "0"));
    // SumatraPDF writes log lines of its own; the agent must keep them out of its output.
    std::printf("[%s] log line of the stand-in\n", self.c_str());
    if (code != 0) std::fprintf(stderr, "%s stand-in: printing failed\nsecond line\n", role.c_str());
    if (code == 0 && !fixture.empty() && !printer.empty()) {
        const std::filesystem::path spool = fixture + ".spool";
        std::filesystem::create_directories(spool);
        const std::string name = std::to_string(::getpid());
        // The printed file on a second line: the queue titles the job with its name.
        std::ofstream(spool / (name + ".tmp")) << printer << "\n" << (args.empty() ? std::string() : args.back());
        std::filesystem::rename(spool / (name + ".tmp"), spool / (name + ".job"));  // whole files only
    }
    return code;
}
