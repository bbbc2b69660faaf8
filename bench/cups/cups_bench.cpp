// A 1 MB PDF printed on a private cupsd to a queue whose backend writes the job to a folder: the
// time until the spooler has accepted the job and until the backend has completed it, through the
// CUPS print system and through `lp -d {printer} {file}` followed by `lpstat` polling, median of
// several alternating runs in one process. Then the same for 1 MiB of raw printer data: print_raw
// against `lp -o raw`. Last, a printer's capabilities: get_printer_capabilities against
// `lpoptions -p {printer} -l` on a queue described by a PPD.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cups/print_backend_cups.hpp"
#include "print_requests.hpp"
#include "platform/process.hpp"
#include "private_cups.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kRuns = 15;
// lpstat is asked on the same schedule as the CUPS print system asks the scheduler itself: after
// 10 ms, then doubling up to the poll interval.
const std::chrono::milliseconds kPoll = corvanta::CupsSettings{}.poll_interval;

struct Times {
    std::vector<double> accepted, completed;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool print_with_agent(const std::string& file, Times& times, bool raw = false) {
    auto backend = corvanta::make_cups_print_backend();
    const auto start = Clock::now();
    Clock::time_point accepted{};
    const auto progress = [&](std::string_view line) {
        if (line.starts_with("CUPS accepted")) accepted = Clock::now();
    };
    auto printed = raw ? print_raw_request(*backend, {file, "Bench", 1, ""}, progress) : print_request(*backend, {file, "Bench", 1}, progress);
    const auto done = Clock::now();
    if (!printed) {
        std::fprintf(stderr, "print failed: %s\n", printed.error().c_str());
        return false;
    }
    times.accepted.push_back(Ms(accepted - start).count());
    times.completed.push_back(Ms(done - start).count());
    return true;
}

bool print_with_lp(const std::string& file, Times& times, bool raw = false) {
    const auto start = Clock::now();
    auto lp = corvanta::platform::run_captured(
        "lp", raw ? std::vector<std::string>{"-d", "Bench", "-o", "raw", file} : std::vector<std::string>{"-d", "Bench", file});
    const auto accepted = Clock::now();
    // "request id is Bench-12 (1 file(s))"
    const std::string marker = "request id is ";
    if (!lp || lp->exit_code != 0 || lp->stdout_bytes.find(marker) == std::string::npos) {
        std::fprintf(stderr, "lp failed\n");
        return false;
    }
    const auto id_begin = lp->stdout_bytes.find(marker) + marker.size();
    const std::string job = lp->stdout_bytes.substr(id_begin, lp->stdout_bytes.find(' ', id_begin) - id_begin);
    for (std::chrono::milliseconds interval{10};; interval = std::min(interval * 2, kPoll)) {
        auto completed = corvanta::platform::run_captured("lpstat", {"-W", "completed", "-o", "Bench"});
        if (!completed) return false;
        if (completed->stdout_bytes.find(job + " ") != std::string::npos) break;
        std::this_thread::sleep_for(interval);
    }
    times.accepted.push_back(Ms(accepted - start).count());
    times.completed.push_back(Ms(Clock::now() - start).count());
    return true;
}

// get_printer_capabilities (the listing that finds the printer, then cupsCopyDestInfo) and
// `lpoptions -p Office -l` (which reads the queue's PPD file from the server root: the benchmark
// runs as root, like a local administrator) alternately, `calls` times each; the wall time of
// every call in milliseconds.
bool time_capabilities(const corvanta::testing::PrivateCups& cups, int calls, std::vector<double>& agent,
                       std::vector<double>& lpoptions) {
    const std::string server_root = (cups.root() / "conf").string();
    for (int call = 0; call < calls; ++call) {
        auto backend = corvanta::make_cups_print_backend();
        auto start = Clock::now();
        auto capabilities = corvanta::get_printer_capabilities(*backend, "Office");
        agent.push_back(Ms(Clock::now() - start).count());
        if (!capabilities || capabilities->papers.size() != 3) {
            std::fprintf(stderr, "get_printer_capabilities failed: %s\n", capabilities ? "wrong papers" : capabilities.error().c_str());
            return false;
        }
        start = Clock::now();
        auto listed = corvanta::platform::run_captured("env", {"CUPS_SERVERROOT=" + server_root, "lpoptions", "-p", "Office", "-l"});
        lpoptions.push_back(Ms(Clock::now() - start).count());
        if (!listed || listed->exit_code != 0 || listed->stdout_bytes.find("PageSize") == std::string::npos) {
            std::fprintf(stderr, "lpoptions failed: %s\n", listed ? listed->stderr_bytes.c_str() : listed.error().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    try {
        corvanta::testing::PrivateCups cups;
        cups.add_queue("Bench", "recorder");

        const std::string file = (cups.root() / "bench.pdf").string();
        {
            std::string bytes = "%PDF-1.4\n";
            std::mt19937 random(42);
            while (bytes.size() < 1000000 - 6) bytes.push_back(static_cast<char>(random()));
            bytes += "\n%%EOF";
            std::ofstream(file, std::ios::binary) << bytes;
        }

        Times agent, lp, warm;
        if (!print_with_agent(file, warm) || !print_with_lp(file, warm)) return 1;
        for (int run = 0; run < kRuns; ++run) {
            if (!print_with_agent(file, agent) || !print_with_lp(file, lp)) return 1;
        }
        const double agent_accepted = median(agent.accepted), lp_accepted = median(lp.accepted);
        const double agent_completed = median(agent.completed), lp_completed = median(lp.completed);
        std::printf("1 MB PDF to a private cupsd, file backend, median of %d runs (polling from 10 ms up to %lld ms)\n", kRuns,
                    static_cast<long long>(kPoll.count()));
        std::printf("                    accepted    completed\n");
        std::printf("  corvanta        %8.1f ms  %8.1f ms\n", agent_accepted, agent_completed);
        std::printf("  lp + lpstat     %8.1f ms  %8.1f ms\n", lp_accepted, lp_completed);
        std::printf("  ratio (lp / corvanta)  %5.2fx    %5.2fx   (target: at least 1x)\n", lp_accepted / agent_accepted,
                    lp_completed / agent_completed);

        // Raw receipt/label data: print_raw's path against lp -o raw, 1 MiB of every byte value.
        const std::string raw_file = (cups.root() / "bench.prn").string();
        {
            std::string bytes(1 << 20, '\0');
            std::mt19937 random(7);
            for (char& byte : bytes) byte = static_cast<char>(random());
            std::ofstream(raw_file, std::ios::binary) << bytes;
        }
        Times raw_agent, raw_lp;
        if (!print_with_agent(raw_file, warm, true) || !print_with_lp(raw_file, warm, true)) return 1;
        for (int run = 0; run < kRuns; ++run) {
            if (!print_with_agent(raw_file, raw_agent, true) || !print_with_lp(raw_file, raw_lp, true)) return 1;
        }
        const double raw_agent_accepted = median(raw_agent.accepted), raw_lp_accepted = median(raw_lp.accepted);
        const double raw_agent_completed = median(raw_agent.completed), raw_lp_completed = median(raw_lp.completed);
        std::printf("\n1 MiB raw data to a private cupsd, file backend, median of %d runs\n", kRuns);
        std::printf("                    accepted    completed\n");
        std::printf("  corvanta raw    %8.1f ms  %8.1f ms\n", raw_agent_accepted, raw_agent_completed);
        std::printf("  lp -o raw       %8.1f ms  %8.1f ms\n", raw_lp_accepted, raw_lp_completed);
        std::printf("  ratio (lp / corvanta)  %5.2fx    %5.2fx   (target: at least 1x)\n", raw_lp_accepted / raw_agent_accepted,
                    raw_lp_completed / raw_agent_completed);

        // Capabilities of a queue described by a PPD (A4, Letter, 4x6 in, two trays, duplex, colour).
        cups.add_queue("Office", "recorder", {"-P", CORVANTA_CUPS_FIXTURES "/office-label.ppd"});
        constexpr int kCalls = 50;
        std::vector<double> caps_agent, caps_lpoptions, caps_warm;
        if (!time_capabilities(cups, 2, caps_warm, caps_warm) || !time_capabilities(cups, kCalls, caps_agent, caps_lpoptions)) return 1;
        double agent_total = 0, lpoptions_total = 0;
        for (double ms : caps_agent) agent_total += ms;
        for (double ms : caps_lpoptions) lpoptions_total += ms;
        std::printf("\nprinter capabilities of a PPD queue, %d calls each, alternating\n", kCalls);
        std::printf("                                    median        mean\n");
        std::printf("  get_printer_capabilities      %8.2f ms  %8.2f ms\n", median(caps_agent), agent_total / kCalls);
        std::printf("  lpoptions -p Office -l        %8.2f ms  %8.2f ms\n", median(caps_lpoptions), lpoptions_total / kCalls);
        std::printf("  ratio (lpoptions / corvanta)  %7.2fx   (target: at least 1x)\n",
                    median(caps_lpoptions) / median(caps_agent));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
