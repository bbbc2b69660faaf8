/*
 * Supplies the real clock: one shared instance whose now() reads std::chrono::steady_clock and
 * whose sleep blocks the calling thread.
 */
#include "platform/clock.hpp"

#include <thread>

namespace corvanta {
namespace {

class SteadyClock final : public Clock {
public:
    Duration now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleep(Duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace corvanta
