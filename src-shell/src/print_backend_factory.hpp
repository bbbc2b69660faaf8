// The product's print system for this platform; the program and corvanta-call both take theirs
// from here.
// Each print system defines it in its own layer, and the build links the one of its platform:
// Windows PowerShell on Windows (powershell_print_backend_factory.cpp), CUPS elsewhere
// (cups/print_backend_factory_cups.cpp).
#pragma once

#include <memory>

#include "core/print_backend.hpp"
#include "core/web_view_print.hpp"

namespace corvanta {

// `web_view_print`: the print route through the program's web view, empty where there is none
// (corvanta-call).
std::shared_ptr<PrintBackend> make_print_backend(WebViewPrint web_view_print = {});

}  // namespace corvanta
