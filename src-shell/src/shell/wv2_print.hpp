// The WebView2 backend's print route: a hidden web view of its own, on the environment of the
// program's windows, that shows one PDF in the embedded print page (PDF.js) and prints it silently
// once the page says every page is drawn. Main thread only; web_view_print() (web_view_printer.hpp)
// is the way in from workers.
#pragma once

#include "platform/win_handle.hpp"

#include <WebView2.h>

#include <string>

namespace corvanta::shell::wv2 {

// Called by the backend: prints may use `environment` from now on (the program's local origin is
// `local_origin`), until stop_printing(), which ends a print still running with "not available".
void start_printing(ICoreWebView2Environment* environment, const std::string& local_origin);
void stop_printing();

}  // namespace corvanta::shell::wv2
