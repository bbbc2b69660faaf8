// The product's print system for this platform; the program and corvanta-call both take theirs
// from here.
#pragma once

#include <memory>

#include "print_backend.hpp"

namespace corvanta {

std::shared_ptr<PrintBackend> make_print_backend();

}  // namespace corvanta
