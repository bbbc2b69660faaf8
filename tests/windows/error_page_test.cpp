// The WebView2 backend's error page decisions: which navigations are watched, and which outcome
// gets the error page with which reason.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/wv2_error_page.hpp"

namespace {

using corvanta::shell::wv2::unreachable_reason;
using corvanta::shell::wv2::watches_navigation;

// The local origin the cases are judged against. Going by the rows, a path or a query after it
// still counts as local, but a longer host name or an added port does not. A non-web scheme is
// never watched, and an upper-case scheme on another host still is.
constexpr const char* kLocal = "http://corvanta.localhost";

TEST(ErrorPage, WatchesWebAddressesOutsideTheLocalOrigin) {
    const struct {
        const char* uri;
        bool watched;
    } cases[] = {
        {"https://dashboard.corvanta.example/default/dashboard", true},
        {"HTTP://127.0.0.1:8080/", true},
        {"http://corvanta.localhost/index.html", false},
        {"http://corvanta.localhost", false},
        {"http://corvanta.localhost?x=1", false},
        // Other origins that merely start like the local one.
        {"http://corvanta.localhost.evil.example/", true},
        {"http://corvanta.localhost:8080/", true},
        // The error page's own document and other non-web addresses.
        {"data:text/html;charset=utf-8;base64,PGgxPg==", false},
        {"about:blank", false},
        {"file:///C:/x.html", false},
    };
    // Each row is checked on its own, and the URI in the failure message names the row that went
    // wrong.
    for (const auto& c : cases) EXPECT_EQ(watches_navigation(c.uri, kLocal), c.watched) << c.uri;
}

// A reason is given for network failures and for any 5xx status, whether or not the navigation
// counted as a success. No reason is given for a success, a cancellation, or a 4xx page the server
// sent itself. A failure with an error status it does not name and no HTTP status falls back to
// the general reason.
TEST(ErrorPage, ShowsItForFailuresAndServerErrorsOnly) {
    const struct {
        const char* what;
        bool success;
        // The runtime's error status; the row with 999 casts a value the enumeration does not
        // name.
        COREWEBVIEW2_WEB_ERROR_STATUS error;
        // Zero means the runtime gave no HTTP status.
        int http_status;
        // nullopt means no error page; otherwise this is the exact reason text the page is given.
        std::optional<std::string> reason;
    } cases[] = {
        {"loaded", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, std::nullopt},
        {"name not resolved", false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, "the server's name could not be resolved"},
        {"refused", false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, "the connection to the server was refused"},
        {"time-out", false, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, 0, "the server did not answer in time"},
        {"TLS", false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, "the server's certificate (TLS) is not valid"},
        // Replaced by a newer navigation, cancelled by the program, stopped, or a download.
        {"cancelled", false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, std::nullopt},
        {"5xx counted as failed", false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503, "the server answered 503"},
        {"5xx counted as loaded", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 500, "the server answered 500"},
        {"the server's own 404 page", false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, std::nullopt},
        {"the server's login page", false, COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 401, std::nullopt},
        {"no status from an older runtime", false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, "the page could not be loaded"},
        {"a status of a newer runtime", false, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(999), 0, "the page could not be loaded"},
    };
    for (const auto& c : cases) EXPECT_EQ(unreachable_reason(c.success, c.error, c.http_status), c.reason) << c.what;
}

}  // namespace
