#include "lib/print_backend_factory.hpp"

#include "print_backend_win.hpp"

namespace corvanta {

// PowerShell on every platform for now: on Linux it reaches the PowerShell 7 that the tests and
// development machines provide.
std::shared_ptr<PrintBackend> make_print_backend(WebViewPrint web_view_print) {
    auto environment = PrintEnvironment::production();
    environment.web_view_print = std::move(web_view_print);
    return std::make_shared<PowerShellPrintBackend>(std::move(environment));
}

}  // namespace corvanta
