// The Windows program's print system: Windows PowerShell and its print cmdlets, with the program's
// own web view as the last route.
#include "powershell_print_backend.hpp"
#include "print_backend_factory.hpp"

namespace corvanta {

std::shared_ptr<PrintBackend> make_print_backend(WebViewPrint web_view_print) {
    auto environment = PrintEnvironment::production();
    environment.web_view_print = std::move(web_view_print);
    return std::make_shared<PowerShellPrintBackend>(std::move(environment));
}

}  // namespace corvanta
