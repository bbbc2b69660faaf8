// Threads with a chosen stack size on POSIX: pthread attributes.
#include <pthread.h>

#include <memory>

#include "platform/os_error.hpp"
#include "platform/thread.hpp"

namespace corvanta::platform {
namespace {

// Carries the name and body to the new thread. It lives on the caller's stack, which works because
// run_on_thread_and_wait joins before it returns.
struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    // Runs the caller's work on the new thread's stack, whose size was set through the attributes.
    start->body();
    return nullptr;
}

// Owns a pthread_attr_t and destroys it only if it was initialised. get() returns null after a
// failed init, and the caller uses that null to detect the failure.
class ThreadAttributes {
public:
    ThreadAttributes() { ok_ = pthread_attr_init(&attr_) == 0; }
    ~ThreadAttributes() {
        if (ok_) pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* get() { return ok_ ? &attr_ : nullptr; }

private:
    pthread_attr_t attr_{};
    bool ok_ = false;
};

}  // namespace

Result<void> run_on_thread_and_wait(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    ThreadAttributes attributes;
    // A failed attribute init is reported as ENOMEM.
    if (!attributes.get()) return fail(os_error_text(ENOMEM));
    // pthread functions return the error instead of setting errno.
    if (const int error = pthread_attr_setstacksize(attributes.get(), stack_size); error != 0)
        return fail(os_error_text(error));
    // The body is moved into start, so the thread runs the only copy of it.
    ThreadStart start{name, std::move(body)};
    pthread_t thread{};
    // thread_main receives &start and uses it until it returns; the join below keeps start alive
    // that long.
    if (const int error = pthread_create(&thread, attributes.get(), thread_main, &start); error != 0)
        return fail(os_error_text(error));
    // Blocks until the body has finished. This is what makes the call synchronous and keeps start
    // valid.
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace corvanta::platform
