// Reading a web address the lenient way browsers and libcurl read http and https ones, so that the
// log and the download agree on what the user name, host, path and query of an address are:
// "http:/alice:pw@host/doc?t=1" and "https:\\\\host\\doc" name a host like "http://host/doc".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

struct WebAddress {
    std::string scheme;     // lower case: "http"
    std::string userinfo;   // "alice:pw", without the '@'; empty for none
    std::string host_port;  // "host", "host:8443", "[::1]:80"
    std::string path;       // "/doc", backslashes written as slashes; may be empty
    std::string query;      // without the '?'
    std::string fragment;   // without the '#'
    bool has_query = false;
    bool has_fragment = false;
};

// `text` as a web address: spaces and control characters around it dropped, tabs and line breaks
// inside it dropped (as browsers do), a scheme of letters (two or more, so "C:\\x" stays a path),
// then for http, https, ftp, ws and wss any number of slashes or backslashes, for other schemes
// exactly "//". The authority runs to the first '/', '\\', '?' or '#'; the user information is
// what comes before its last '@'. Nothing when `text` has no such form.
std::optional<WebAddress> read_web_address(std::string_view text);

// "{scheme}://{userinfo@}{host_port}{path}{?query}{#fragment}": the form a downloader is handed.
std::string web_address_text(const WebAddress& address);

}  // namespace corvanta
