// The page a dashboard view shows when the dashboard cannot be loaded, in place of the web
// engine's own error page: what failed and why, "Try again", "Open the print agent", how to set
// the address, and a new attempt by itself every 30 seconds. Portable: WebKitGTK loads it as the
// failed address's content, WebView2 as a string of its own (wv2_error_page.hpp); either way "Try
// again" is a plain navigation to that address.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvanta::shell {

inline constexpr std::chrono::seconds kUnreachableRetry{30};

// Who makes the new attempt every `every`: the page's own script timer (WebKitGTK), or the shell,
// with a timer of its own that goes to the address as "Try again" does (WebView2, where the hidden
// dashboard view's script timers are throttled). The page says so either way.
enum class RetryBy { page, shell };

// The page's HTML. `address` is shown without its query string; `reason` is the engine's or the
// server's text; `agent_url` is the print agent page's address. Every text is escaped.
std::string unreachable_page_html(std::string_view address, std::string_view reason, std::string_view agent_url,
                                  std::chrono::seconds every = kUnreachableRetry, RetryBy retry = RetryBy::page);

// "the server answered 503" for a 5xx status; the page is shown for those too.
std::string server_error_reason(int status);

}  // namespace corvanta::shell
