// The GTK backend's answer for the web view print route: Linux prints through its own print system.
#include "shell/web_view_printer.hpp"

namespace corvanta::shell {

WebViewPrint web_view_print() {
    return [](const std::string&, const std::string&, std::uint32_t, const PrintOptions&) -> WebViewPrintResult {
        return std::unexpected(WebViewPrintError{WebViewPrintError::Kind::NotAvailable, "the Linux build does not print through its web view"});
    };
}

}  // namespace corvanta::shell
