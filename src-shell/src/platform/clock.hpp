// Time as the print pipeline sees it. Production code uses the monotonic clock and real sleeps;
// tests substitute a virtual clock so that every time limit runs without waiting.
#pragma once

#include <chrono>

namespace corvanta {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary start.
    virtual Duration now() = 0;
    virtual void sleep(Duration duration) = 0;
};

// The process-wide monotonic clock with real thread sleeps.
Clock& system_clock();

}  // namespace corvanta
