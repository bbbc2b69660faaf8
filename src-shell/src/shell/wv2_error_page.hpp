// The WebView2 side of the dashboard's error page (error_page.hpp): which finished navigations get
// it, and the runtime's error status in words. The window (wv2_window.cpp) shows the page and
// tries again.
#pragma once

#include "platform/win_handle.hpp"

#include <WebView2.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::shell::wv2 {

// Whether a top-level navigation to `uri` is watched for the error page: a web address (http: or
// https:) that is not on the local origin. The error page's own document (a data: address) and the
// agent page are not.
bool watches_navigation(std::string_view uri, std::string_view local_origin);

// The reason to show the error page with for a finished navigation, or nothing. `http_status` is
// the answer's status, 0 when there was none (or the runtime cannot tell). A 5xx answer gets the
// page; any other answer of the server is its own page, shown as it is (as on WebKitGTK). A
// navigation that got no answer gets the page with the error status in words, unless it was
// cancelled: replaced by a newer navigation, stopped, turned into a download, or cancelled by the
// program (a navigation to another page of the window).
std::optional<std::string> unreachable_reason(bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, int http_status);

// "the server's name could not be resolved", ...; a status this build does not know gives
// "the page could not be loaded".
std::string web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS error);

}  // namespace corvanta::shell::wv2
