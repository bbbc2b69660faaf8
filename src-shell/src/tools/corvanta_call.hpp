// corvanta-call's body, apart from its entry so that a test build can run it on another print
// system than the product's.
#pragma once

#include <functional>
#include <memory>

#include "print_backend.hpp"

namespace corvanta {

// Runs corvanta-call with `argv` and the print system `make_backend` makes; the exit status.
int corvanta_call_main(int argc, char** argv, const std::function<std::shared_ptr<PrintBackend>()>& make_backend);

}  // namespace corvanta
