// corvanta-call's body, apart from its entry so that a test build can run it on another print
// system than the product's.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/print_backend.hpp"

namespace corvanta {

// Runs corvanta-call with `args` (UTF-8, after the program name) and the print system
// `make_backend` makes; the exit status.
int corvanta_call_main(std::span<const std::string> args,
                       const std::function<std::shared_ptr<PrintBackend>()>& make_backend);

// corvanta_call_main with this process's arguments: `argv` on POSIX, the wide command line on
// Windows (its `argv` is in the ANSI code page, which cannot carry every character).
int corvanta_call_entry(int argc, char** argv, const std::function<std::shared_ptr<PrintBackend>()>& make_backend);

}  // namespace corvanta
