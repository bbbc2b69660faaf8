// In-process dispatch of `greet` through the dispatcher and command table: the per-call cost of
// matching, argument decoding, the answer's JSON and the responder. Prints the median and p99.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "dispatch.hpp"
#include "lib/command_table.hpp"
#include "lib/print_backend_factory.hpp"

int main() {
    using namespace corvanta;
    AsyncRuntime runtime;
    CommandTable table({make_print_backend()}, runtime);
    Dispatcher dispatcher(table.handler());
    const nlohmann::json args = nlohmann::json::parse(R"({"name":"Corvanta"})");
    std::size_t answered = 0;
    constexpr int kCalls = 200000;
    std::vector<double> samples;
    samples.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        dispatcher.dispatch(CommandCall{"greet", args, Responder([&](bool, std::string json) { answered += json.size(); })});
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2], p99 = samples[samples.size() * 99 / 100];
    std::printf("greet dispatched in-process, %d calls (%zu answer bytes)\n", kCalls, answered);
    std::printf("  median: %.2f us   p99: %.2f us   (target: median under 5 us; ratio to target %.2f)\n", median, p99,
                median / 5.0);
    return 0;
}
