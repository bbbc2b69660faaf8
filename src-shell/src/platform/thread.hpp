// A thread with an explicit stack size, for work that needs more stack than the default (building
// the application context at start-up). std::thread cannot set a stack size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace corvanta::platform {

// Runs `body` on a new thread named `name` with a stack of `stack_size` bytes and waits for it to
// end. Fails only when the thread cannot be created; the error is the system's error text
// ("{message} (os error {code})").
Result<void> run_on_thread_and_wait(const std::string& name, std::size_t stack_size, std::function<void()> body);

}  // namespace corvanta::platform
