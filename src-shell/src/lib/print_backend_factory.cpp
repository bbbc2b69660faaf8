#include "lib/print_backend_factory.hpp"

#ifdef _WIN32
#include "print_backend_win.hpp"
#else
#include "cups/print_backend_cups.hpp"
#endif

namespace corvanta {

// Windows prints through Windows PowerShell and its print cmdlets, with the program's own web view
// as its last route; every other platform through CUPS. The PowerShell print system is built on
// Linux too, but only tests choose it there.
std::shared_ptr<PrintBackend> make_print_backend([[maybe_unused]] WebViewPrint web_view_print) {
#ifdef _WIN32
    auto environment = PrintEnvironment::production();
    environment.web_view_print = std::move(web_view_print);
    return std::make_shared<PowerShellPrintBackend>(std::move(environment));
#else
    return make_cups_print_backend();
#endif
}

}  // namespace corvanta
