// See wv2_error_page.hpp.
#include "shell/wv2_error_page.hpp"

#include "shell/error_page.hpp"

namespace corvanta::shell::wv2 {

bool watches_navigation(std::string_view uri, std::string_view local_origin) {
    // Lowercases only the address's characters, so each prefix passed in must already be
    // lowercase.
    const auto lower_starts = [&](std::string_view prefix) {
        if (uri.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = uri[i] >= 'A' && uri[i] <= 'Z' ? static_cast<char>(uri[i] - 'A' + 'a') : uri[i];
            if (c != prefix[i]) return false;
        }
        return true;
    };
    // Any other scheme, such as the error page's own data: document, is never watched.
    if (!lower_starts("http://") && !lower_starts("https://")) return false;
    // The origin must match exactly and case-sensitively, and it ends either the whole address or
    // just before a path, query or fragment.
    const bool local = uri.starts_with(local_origin) &&
                       (uri.size() == local_origin.size() || std::string_view("/?#").find(uri[local_origin.size()]) != std::string_view::npos);
    return !local;
}

std::optional<std::string> unreachable_reason(bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, int http_status) {
    // A 5xx is checked first, so a server error gets the page even though the server answered; 503
    // gives server_error_reason(503).
    if (http_status >= 500 && http_status <= 599) return server_error_reason(http_status);
    // The server answered: its page (a 404, a login) is the dashboard's own business.
    if (http_status != 0) return std::nullopt;
    // Only a navigation with no answer (status 0) gets this far; success or cancellation still
    // gives nothing.
    if (success || error == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return std::nullopt;
    return web_error_text(error);
}

std::string web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS error) {
    switch (error) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return "the connection to the server was refused";
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE: return "the server is unreachable";
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return "the server did not answer in time";
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return "this computer is not connected to a network";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED: return "the connection was aborted";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET: return "the connection was reset";
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE: return "the server's answer was not valid";
        case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED: return "a redirection failed";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
            return "the server's certificate (TLS) is for another name";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED: return "the server's certificate (TLS) has expired";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED: return "the server's certificate (TLS) has been revoked";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return "the server's certificate (TLS) is not valid";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
            return "the client certificate (TLS) has errors";
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED: return "the server asks for a login";
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED: return "the proxy asks for a login";
        case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR: return "an unexpected error occurred";
        // Statuses not listed above, including any added in later SDK headers, share this general
        // wording.
        default: return "the page could not be loaded";
    }
}

}  // namespace corvanta::shell::wv2
