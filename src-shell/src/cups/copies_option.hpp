// The copy count as the CUPS "copies" option.
#pragma once

#include <cstdint>
#include <string>

#include "result.hpp"

namespace corvanta {

// "1" for 0 and 1, the count in decimal up to the agent's copy limit, else the copy-limit error.
Result<std::string> cups_copies_option(std::uint32_t copies);

}  // namespace corvanta
