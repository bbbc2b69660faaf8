// The pool of worker threads that carries print tasks, so a print that blocks for minutes never
// holds the window's event loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvanta {

class AsyncRuntime {
public:
    using Task = std::move_only_function<void()>;

    // Up to `max_threads` tasks run at once; more wait in order. A print blocks its thread in
    // process waits and sleeps, so the pool grows with demand instead of being sized by cores.
    // With `max_waiting`, try_spawn refuses a task once that many are waiting for a thread.
    explicit AsyncRuntime(std::size_t max_threads = 64, std::optional<std::size_t> max_waiting = std::nullopt);
    // Waits for queued and running tasks to end.
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Runs `task` on a worker thread; nobody keeps a handle to it. Never refuses.
    void spawn(Task task);

    // Runs the task that `make()` returns, unless `max_waiting` tasks already wait for a thread:
    // then `make` is not called (whatever it would take over stays with the caller) and false is
    // returned.
    template <class Make>
    bool try_spawn(Make&& make) {
        {
            std::lock_guard lock(mutex_);
            if (max_waiting_ && waiting() >= *max_waiting_) return false;
            queue_.push_back(make());
            start_worker_if_needed();
        }
        wake_.notify_one();
        return true;
    }

    std::optional<std::size_t> max_waiting() const { return max_waiting_; }

private:
    void worker();
    // Called with mutex_ held.
    std::size_t waiting() const { return queue_.size() > idle_ ? queue_.size() - idle_ : 0; }
    void start_worker_if_needed();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::vector<std::jthread> threads_;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    std::optional<std::size_t> max_waiting_;
    bool stopping_ = false;
};

}  // namespace corvanta
