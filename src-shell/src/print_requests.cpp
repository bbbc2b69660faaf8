#include "print_requests.hpp"

namespace corvanta {

// Placeholder until the print pipeline lands: the commands are wired through the table and answer.
Result<std::string> print_file(const std::string&, const std::string&, std::uint32_t) {
    return fail("Printing is not built into this version of Corvanta yet");
}

Result<std::string> print_pdf_bytes(std::string, const std::string&, std::uint32_t) {
    return fail("Printing is not built into this version of Corvanta yet");
}

}  // namespace corvanta
