#include "core/async_runtime.hpp"

namespace corvanta {

AsyncRuntime::AsyncRuntime(std::size_t max_threads, std::optional<std::size_t> max_waiting)
    : max_threads_(max_threads == 0 ? 1 : max_threads), max_waiting_(max_waiting) {}

AsyncRuntime::~AsyncRuntime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // jthread joins; workers drain the queue before they leave
}

void AsyncRuntime::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        start_worker_if_needed();
    }
    wake_.notify_one();
}

void AsyncRuntime::start_worker_if_needed() {
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker(); });
        ++idle_;
    }
}

void AsyncRuntime::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and nothing left
        Task task = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task answers its own call; its responder rejects if it is unwound unanswered.
        }
        task = nullptr;  // release the task's captures (its responder) outside the lock
        lock.lock();
        ++idle_;
    }
}

}  // namespace corvanta
