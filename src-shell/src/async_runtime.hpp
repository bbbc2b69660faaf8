// The pool of worker threads that carries print tasks, so a print that blocks for minutes never
// holds the window's event loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta {

class AsyncRuntime {
public:
    using Task = std::move_only_function<void()>;

    // Up to `max_threads` tasks run at once; more wait in order. A print blocks its thread in
    // process waits and sleeps, so the pool grows with demand instead of being sized by cores.
    explicit AsyncRuntime(std::size_t max_threads = 64);
    // Waits for queued and running tasks to end.
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Runs `task` on a worker thread; nobody keeps a handle to it.
    void spawn(Task task);

private:
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::vector<std::jthread> threads_;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
};

}  // namespace corvanta
