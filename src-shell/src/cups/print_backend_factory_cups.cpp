// The print system of every platform but Windows: CUPS. It never prints through the web view, so
// the program's web view route is not taken.
#include "cups/print_backend_cups.hpp"
#include "print_backend_factory.hpp"

namespace corvanta {

std::shared_ptr<PrintBackend> make_print_backend(WebViewPrint) { return make_cups_print_backend(); }

}  // namespace corvanta
