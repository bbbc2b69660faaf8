// The product's start-up for the one program entry (main.cpp).
#include "lib/run.hpp"

namespace corvanta {

Startup program_startup() { return product_startup(); }

}  // namespace corvanta
