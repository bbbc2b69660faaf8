// Threads with a chosen stack size on Windows: _beginthreadex reserves exactly the given stack
// (STACK_SIZE_PARAM_IS_A_RESERVATION), so the main thread keeps the executable's 1 MiB default.
#include "platform/win_handle.hpp"

#include <process.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/thread.hpp"

namespace corvanta::platform {
namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

unsigned __stdcall thread_main(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    start->body();
    return 0;
}

}  // namespace

Result<void> run_on_thread_and_wait(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    ThreadStart start{name, std::move(body)};
    const auto raw = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, &start,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (raw == 0) {
        // _beginthreadex sets errno, and GetLastError holds the system's own code.
        const DWORD code = GetLastError();
        return fail(code != 0 ? os_error_text(code) : std::string("unable to start thread (errno ") + std::to_string(errno) + ")");
    }
    win::Handle thread(reinterpret_cast<HANDLE>(raw));
    WaitForSingleObject(thread.get(), INFINITE);
    return {};
}

}  // namespace corvanta::platform
