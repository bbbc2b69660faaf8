// Kept in its own file: print_chain.hpp, which holds the agent's copy limit, still declares a
// PrintRequest of its own and so cannot share a file with print_backend.hpp.
#include "cups/copies_option.hpp"

#include "print_chain.hpp"

namespace corvanta {

Result<std::string> cups_copies_option(std::uint32_t copies) {
    if (auto allowed = check_copy_count(copies); !allowed) return fail(allowed.error());
    return std::to_string(copies == 0 ? 1 : copies);
}

}  // namespace corvanta
