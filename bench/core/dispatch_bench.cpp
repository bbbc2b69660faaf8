// In-process dispatch of `greet` through the dispatcher and command table: the per-call cost of
// matching, argument decoding, the answer's JSON and the responder. Prints the median and p99, and
// beside them the same call answered without the dispatcher and the table (its arguments read and
// its answer written just as greet does), measured interleaved in the same run, so the routing's
// own share can be told apart from the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/command_args.hpp"
#include "core/dispatch.hpp"
#include "lib/command_table.hpp"
#include "print_backend_factory.hpp"

namespace {

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

}  // namespace

int main() {
    using namespace corvanta;
    using Clock = std::chrono::steady_clock;
    AsyncRuntime runtime;
    CommandTable table({make_print_backend()}, runtime);
    Dispatcher dispatcher(table.handler());
    const nlohmann::json args = nlohmann::json::parse(R"({"name":"Corvanta"})");
    std::size_t answered = 0;
    const auto sink = [&](bool, std::string json) { answered += json.size(); };
    constexpr int kCalls = 200000;
    std::vector<double> routed, direct;
    routed.reserve(kCalls);
    direct.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        auto start = Clock::now();
        dispatcher.dispatch(CommandCall{"greet", args, Responder(sink)});
        routed.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());

        start = Clock::now();
        {
            CommandCall call{"greet", args, Responder(sink)};
            auto who = take_text_arg(call.payload, call.command, "name");
            call.responder.resolve_text(greeting_for(*who));
        }
        direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const Figures through = figures(routed), alone = figures(direct);
    std::printf("greet dispatched in-process, %d calls (%zu answer bytes)\n", kCalls, answered);
    std::printf("  median: %.2f us   p99: %.2f us   (target: median under 5 us; ratio to target %.2f)\n", through.median,
                through.p99, through.median / 5.0);
    std::printf("  the same call answered directly: median %.2f us; dispatcher and table add %.2f us (%.2fx)\n",
                alone.median, through.median - alone.median, through.median / alone.median);
    return 0;
}
