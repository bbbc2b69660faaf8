// The worker pool that carries print tasks.
#include <gtest/gtest.h>

#include <atomic>

#include "core/async_runtime.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

TEST(AsyncRuntime, BlockedTasksDoNotHoldBackOthers) {
    // Twelve tasks that each wait for all the others: this only finishes if all run at once.
    constexpr int kTasks = 12;
    testing::Latch together(kTasks);
    std::atomic<int> finished{0};
    {
        AsyncRuntime runtime;
        for (int i = 0; i < kTasks; ++i) {
            runtime.spawn([&] {
                together.arrive_and_wait();
                ++finished;
            });
        }
    }
    EXPECT_EQ(finished.load(), kTasks);
}

TEST(AsyncRuntime, ExtraTasksWaitForAFreeThreadAndAllRun) {
    std::atomic<int> finished{0};
    {
        AsyncRuntime runtime(2);
        for (int i = 0; i < 50; ++i) runtime.spawn([&] { ++finished; });
    }
    EXPECT_EQ(finished.load(), 50);
}

TEST(AsyncRuntime, ATaskThatThrowsDoesNotStopThePool) {
    std::atomic<int> finished{0};
    {
        AsyncRuntime runtime(1);
        runtime.spawn([] { throw std::runtime_error("task failed"); });
        runtime.spawn([&] { ++finished; });
    }
    EXPECT_EQ(finished.load(), 1);
}

}  // namespace
}  // namespace corvanta
