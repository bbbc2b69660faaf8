// The WebView2 backend's event loop and its one way in from other threads, post_to_main: tasks
// run on the loop's thread in order, the loop's exit status comes back from App::run, and a task
// posted when no loop runs is destroyed unrun instead of leaking or running late.
#include <windows.h>

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace {

using corvanta::shell::AppContext;
using corvanta::shell::Builder;
using corvanta::shell::on_main_thread;
using corvanta::shell::post_to_main;
using corvanta::shell::RunEvent;

// A task payload that tells whether it was run and whether it has been destroyed.
struct Probe {
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    bool ran = false;
};

TEST(EventLoop, PostWithoutARunningLoopDestroysTheTaskUnrun) {
    Probe probe;
    std::weak_ptr<int> watch = probe.alive;
    EXPECT_FALSE(post_to_main([&ran = probe.ran, keep = std::move(probe.alive)] { ran = true; }));
    EXPECT_FALSE(probe.ran);
    EXPECT_TRUE(watch.expired());
}

TEST(EventLoop, WorkerTasksRunOnTheLoopThreadInOrderAndTheExitStatusComesBack) {
    auto app = Builder().build(AppContext{});
    ASSERT_TRUE(app.has_value()) << app.error();

    constexpr int kTasks = 200;
    std::vector<int> order;
    bool all_on_main = true;
    std::vector<RunEvent> events;
    std::thread worker;
    auto status = (*app)->run([&](RunEvent event) {
        events.push_back(event);
        if (event != RunEvent::Ready) return;
        worker = std::thread([&] {
            for (int i = 0; i < kTasks; ++i)
                ASSERT_TRUE(post_to_main([&, i] {
                    order.push_back(i);
                    all_on_main = all_on_main && on_main_thread();
                }));
            ASSERT_TRUE(post_to_main([] { ::PostQuitMessage(7); }));
        });
    });
    worker.join();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, 7);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(all_on_main);
    EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::Exit}));

    // The loop has ended: posting fails again and frees the task.
    Probe late;
    std::weak_ptr<int> watch = late.alive;
    EXPECT_FALSE(post_to_main([&ran = late.ran, keep = std::move(late.alive)] { ran = true; }));
    EXPECT_FALSE(late.ran);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
