// The print route through the shell's web view, for the print chain (see web_view_print.hpp). The
// WebView2 backend prints in a hidden web view of its own (wv2_print.cpp); the GTK backend has no
// such route (gtk_print.cpp).
#pragma once

#include <chrono>

#include "core/web_view_print.hpp"

namespace corvanta::shell {

// How long a worker waits for the web view to load, draw and hand over one document.
inline constexpr std::chrono::seconds kWebViewPrintLimit{120};

// A function any worker thread may call once the application runs. Prints one document at a time;
// callers wait their turn.
WebViewPrint web_view_print();

}  // namespace corvanta::shell
