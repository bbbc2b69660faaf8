// Peak memory of print_pdf_bytes with a 64 MB document, run through corvanta-call and printed to a
// fixture printer through PowerShell 7. The peak is the process's own high-water mark (VmHWM), read
// while it runs; the PowerShell children are not counted. The baseline is the same print of a
// tiny document. Both are real PDFs (one page and a stream of random bytes up to the stated size), and
// the figure is printed only when both prints answered "Successfully printed".
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pdf_maker.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDocumentSize = 64u << 20;

long high_water_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

struct Run {
    long peak_kib = 0;
    int exit_status = -1;
    std::string answer;
};

Run run_call(const fs::path& args_file, const fs::path& answer_file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(answer_file.c_str(), "w", stdout);
        ::execl(CORVANTA_CALL, "corvanta-call", "print_pdf_bytes", "--args-file", args_file.c_str(), nullptr);
        std::_Exit(127);
    }
    Run run;
    for (;;) {
        run.peak_kib = std::max(run.peak_kib, high_water_kib(pid));
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ifstream in(answer_file);  // progress lines, then the answer
    for (std::string line; std::getline(in, line);) run.answer = line;
    return run;
}

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < left ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        for (std::size_t i = 0; i < 4; ++i) text.push_back(i <= left ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=');
    }
    return text;
}

// The print's arguments; the document's size in bytes.
std::size_t write_args(const fs::path& file, std::size_t document_size) {
    // One page and random bytes up to the size (everything but them takes well under 1 KiB).
    const std::string pdf = corvanta::testing::pdf_with_pages(1, document_size > 1024 ? document_size - 1024 : 3);
    const std::size_t size = pdf.size();
    std::ofstream out(file, std::ios::binary);
    out << R"({"printerName": "Bench", "copies": 1, "pdfBase64": ")" << base64(pdf) << "\"}";
    return size;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("corvanta-memory-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "printers.json")
        << R"({"printers": [{"Name": "Bench"}], "print": {"verb": "succeed", "statuses": ["Printing"]}})";
    const std::string path = std::string(CORVANTA_SOURCE_DIR) + "/tests/powershell:" + std::getenv("HOME") +
                             "/.dotnet/tools:" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("CORVANTA_PRINT_FIXTURE", (dir / "printers.json").c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);

    const std::size_t small_size = write_args(dir / "small.json", 0);
    const std::size_t large_size = write_args(dir / "large.json", kDocumentSize);
    const Run small = run_call(dir / "small.json", dir / "answer-small.txt");
    const Run large = run_call(dir / "large.json", dir / "answer-large.txt");
    fs::remove_all(dir);

    std::printf("print_pdf_bytes through corvanta-call, %zu MiB document\n", kDocumentSize >> 20);
    std::printf("  tiny document (%zu bytes)  peak %7.1f MiB  answer %s\n", small_size, small.peak_kib / 1024.0,
                small.answer.c_str());
    std::printf("  64 MiB document             peak %7.1f MiB  answer %s\n", large.peak_kib / 1024.0, large.answer.c_str());
    // A refused print measures the refusal, not the print: no figure then.
    const auto printed = [](const Run& run) {
        return run.exit_status == 0 && run.answer.find("Successfully printed") != std::string::npos;
    };
    if (!printed(small) || !printed(large)) {
        std::fprintf(stderr, "a print did not succeed: no figure\n");
        return 1;
    }
    const double ratio = (large.peak_kib - small.peak_kib) * 1024.0 / static_cast<double>(large_size);
    std::printf("  above the tiny print: %.2fx the document size (target: at most 2.5x)\n", ratio);
    return ratio <= 2.5 ? 0 : 3;
}
