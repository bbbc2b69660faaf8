// Capturing a child's output: run_captured against Python's subprocess.run(capture_output=True),
// both on the same child writing 32 MB to each stream. Prints medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/process.hpp"

namespace {

// Takes the vector by value, so sorting leaves the caller's samples as they were. Seven values
// give index 3, the fourth smallest; with an even count such as 8 it picks index 4, the upper of
// the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvanta;
    // The same round count is passed to the Python script below, so both medians are taken over
    // the same number of runs.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // 32 × 1024 × 1024 written as decimal text, "33554432": the child's byte count and the
    // script's sys.argv[2].
    const std::string bytes = std::to_string(32u * 1024 * 1024);
    // The child program is looked up beside the running benchmark's own executable.
    const std::string child = platform::path_to_text(platform::executable_path()->parent_path() / "bench-flood-child");
    // Python measures its own runs and prints the median in seconds on its last line.
    const std::string python_script =
        "import subprocess,sys,time\n"
        "t=[]\n"
        "for _ in range(int(sys.argv[3])):\n"
        "  s=time.perf_counter(); r=subprocess.run([sys.argv[1],'flood',sys.argv[2]],capture_output=True)\n"
        "  t.append(time.perf_counter()-s); assert len(r.stdout)==len(r.stderr)==int(sys.argv[2])\n"
        "t.sort(); print(t[len(t)//2])\n";

    std::vector<double> ours;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto run = platform::run_captured(child, {"flood", bytes});
        const auto end = std::chrono::steady_clock::now();
        // Both streams must hold exactly the 33554432 bytes requested above, so a short capture
        // stops the benchmark instead of being timed.
        if (!run || run->stdout_bytes.size() != 33554432u || run->stderr_bytes.size() != 33554432u) {
            std::fprintf(stderr, "capture failed: %s\n", run ? "short output" : run.error().c_str());
            return 1;
        }
        ours.push_back(std::chrono::duration<double>(end - start).count());
    }
    // The script's arguments arrive as sys.argv[1] to [3]; it times its runs inside the
    // interpreter, so Python's own start-up is not counted.
    auto python = platform::run_captured("python3", {"-c", python_script, child, bytes, std::to_string(rounds)});
    if (!python || python->exit_code != 0) {
        std::fprintf(stderr, "python3 peer failed: %s\n", python ? python->stderr_bytes.c_str() : python.error().c_str());
        return 1;
    }
    // The script prints one line such as "0.0123\n"; stod stops at the newline and gives seconds.
    const double peer = std::stod(python->stdout_bytes);
    const double mine = median(ours);
    std::printf("capture 32 MB on each stream, median of %d runs\n", rounds);
    std::printf("  run_captured:            %8.1f ms\n", mine * 1000);
    std::printf("  python subprocess.run:   %8.1f ms\n", peer * 1000);
    // Below 1.00 means run_captured is faster, for example 40 ms against 50 ms gives 0.80.
    std::printf("  ratio (ours / python):   %8.2f  (target: at most 1.00)\n", mine / peer);
    return 0;
}
