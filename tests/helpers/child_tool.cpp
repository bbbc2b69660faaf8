// corvanta-test-child: a child process with predictable behaviour for process tests.
//   echo-args ARGS...   writes each argument followed by a NUL byte to standard output
//   flood N             writes N bytes to standard output and N to standard error, interleaved
//   exit CODE           exits with CODE (decimal, may be above 2^31)
//   sleep MS            sleeps MS milliseconds, then exits 0
//   stdin-count         reads standard input to its end and prints how many bytes it got
//   hex-out HEX         writes the bytes given in hexadecimal to standard output
//   stderr-out TEXT     writes TEXT to standard error and exits 0
//   tree FILE MS        starts a copy of itself that sleeps MS milliseconds with the same standard
//                       streams, writes that copy's process ID to FILE, then sleeps MS too
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "args_utf8.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// A copy of this program running "sleep MS", inheriting the standard streams; its process ID.
long long start_sleeping_copy(const std::string& ms) {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + std::wstring(ms.begin(), ms.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return -1;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<long long>(info.dwProcessId);
#else
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(ms)));
        ::_exit(0);
    }
    return pid;
#endif
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

}  // namespace

CORVANTA_HELPER_MAIN {
    binary_streams();
    const auto args = utf8_args(argc, argv);
    if (args.size() < 2) return 64;
    const std::string& mode = args[1];
    if (mode == "echo-args") {
        std::string out;
        for (std::size_t i = 2; i < args.size(); ++i) out.append(args[i]).push_back('\0');
        write_all(stdout, out);
        return 0;
    }
    if (mode == "flood" && args.size() == 3) {
        const std::size_t total = std::stoull(args[2]);
        const std::string out_chunk(64 * 1024, 'o'), err_chunk(64 * 1024, 'e');
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min(out_chunk.size(), total - done);
            std::fwrite(out_chunk.data(), 1, n, stdout);
            std::fwrite(err_chunk.data(), 1, n, stderr);
            done += n;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        return 0;
    }
    if (mode == "exit" && args.size() == 3) {
#ifdef _WIN32
        ::ExitProcess(static_cast<UINT>(std::stoul(args[2])));
#else
        return static_cast<int>(std::stoul(args[2]));
#endif
    }
    if (mode == "sleep" && args.size() == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(args[2])));
        return 0;
    }
    if (mode == "stdin-count") {
        std::size_t count = 0;
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin)) count += got;
        write_all(stdout, std::to_string(count));
        return 0;
    }
    if (mode == "hex-out" && args.size() == 3) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < args[2].size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(args[2].substr(i, 2), nullptr, 16)));
        }
        write_all(stdout, bytes);
        return 0;
    }
    if (mode == "tree" && args.size() == 4) {
        const long long pid = start_sleeping_copy(args[3]);
        if (pid < 0) return 65;
        std::FILE* file = std::fopen(args[2].c_str(), "w");
        if (!file) return 66;
        std::fprintf(file, "%lld", pid);
        std::fclose(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(args[3])));
        return 0;
    }
    if (mode == "stderr-out" && args.size() == 3) {
        write_all(stderr, args[2]);
        return 0;
    }
    return 64;
}
