#include "lib/print_backend_factory.hpp"

#ifdef _WIN32
#include "print_backend_win.hpp"
#else
#include "cups/print_backend_cups.hpp"
#endif

namespace corvanta {

// Windows prints through Windows PowerShell and its print cmdlets; every other platform through
// CUPS. The PowerShell print system is built on Linux too, but only tests choose it there.
std::shared_ptr<PrintBackend> make_print_backend() {
#ifdef _WIN32
    return std::make_shared<PowerShellPrintBackend>();
#else
    return make_cups_print_backend();
#endif
}

}  // namespace corvanta
