// The print route through the agent's own web view, as the print chain sees it: a function that
// prints a local PDF silently to a named printer with a copy count. The WebView2 backend of the
// shell provides one; where there is no web view (corvanta-call, the Linux build) it is empty or
// answers "not available".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/print_options.hpp"

namespace corvanta {

struct WebViewPrintError {
    enum class Kind {
        NotAvailable,  // no web view, or a runtime without silent printing: nothing was tried
        Failed,        // the web view tried and failed (printer unavailable, render or print error)
        // The page ranges select no page of the document: the reason is the whole answer, in the
        // words every print system uses for it (no_pages_selected_text).
        NoPagesSelected,
    };
    Kind kind = Kind::Failed;
    std::string reason;
};

using WebViewPrintResult = std::expected<void, WebViewPrintError>;

// Prints the PDF at `pdf_path` to `printer`, all `copies` in one job, as `options` ask, and returns
// once the web view has handed the job to the spooler. Blocks the calling thread, which must not be
// the UI thread.
using WebViewPrint = std::function<WebViewPrintResult(const std::string& pdf_path, const std::string& printer,
                                                      std::uint32_t copies, const PrintOptions& options)>;

}  // namespace corvanta
