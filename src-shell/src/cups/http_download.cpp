// The libcurl download: one easy handle per document, limits enforced from its callbacks so that
// each ends the transfer with a text that names the limit.
#include "http_download.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/filesystem.hpp"
#include "platform/temp_file.hpp"

namespace corvanta {

namespace download_seam {
// Tests reach nothing but loopback, so a test program defines this function again (a strong
// definition) to let one loopback address stand for a public one. The program itself has only
// this definition, so nothing can change the answer in the product.
[[gnu::weak]] bool counts_as_public(const char*) { return false; }
}  // namespace download_seam

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

void initialise_curl_once() {
    // curl_global_init is not safe to run from two threads at once; prints start on worker threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string seconds_text(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

struct Transfer {
    platform::OutputFile* file;
    std::uint64_t max_bytes;
    std::uint64_t received = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::milliseconds overall;
    std::optional<std::string> reason;  // set by a callback that ends the transfer
    bool public_hop = false;  // some request of this transfer went to a public address
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.received + bytes > transfer.max_bytes) {
        transfer.reason = "the document is larger than " + size_text(transfer.max_bytes);
        return 0;
    }
    if (auto written = transfer.file->write({data, bytes}); !written) {
        transfer.reason = written.error();
        return 0;
    }
    transfer.received += bytes;
    return bytes;
}

// libcurl calls this at least once a second while the transfer runs, also while nothing arrives,
// so a server that trickles one byte now and then cannot keep the transfer alive past the limit.
int check_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (std::chrono::steady_clock::now() - transfer.start < transfer.overall) return 0;
    transfer.reason = "the transfer did not finish within " + seconds_text(transfer.overall) + " s";
    return 1;
}

constexpr const char* kRedirectRefused =
    "a redirect from a public address to this computer's or the local network's addresses was refused";

// Whether the transfer may go to `address` now; marks a public one. A document server on the local
// network may redirect within it; a public one may not send the download there, or the print
// server could map which local hosts and ports answer through the download's errors.
bool allowed_hop(Transfer& transfer, const std::string& address) {
    const bool local = (is_local_network_address(address) || is_this_computers_address(address)) &&
                       !download_seam::counts_as_public(address.c_str());
    if (!local) {
        transfer.public_hop = true;
        return true;
    }
    if (!transfer.public_hop) return true;
    transfer.reason = kRedirectRefused;
    return false;
}

// libcurl calls this for every new connection with the address the name resolved to, before it
// connects: a local address after a public one is refused before a packet leaves, so a closed
// port and an open one give the same answer.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* target) {
    auto& transfer = *static_cast<Transfer*>(user);
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (target->family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&target->addr)->sin_addr;
    if (target->family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&target->addr)->sin6_addr;
    if (raw == nullptr || ::inet_ntop(target->family, raw, text, sizeof text) == nullptr) {
        transfer.reason = "the document's address is neither IPv4 nor IPv6";
        return CURL_SOCKET_BAD;
    }
    if (!allowed_hop(transfer, text)) return CURL_SOCKET_BAD;
    return ::socket(target->family, target->socktype | SOCK_CLOEXEC, target->protocol);
}

// libcurl calls this once a connection is made (or reused) and before each request goes out, the
// first and every redirected one, with the address actually connected: a reused connection never
// passes through open_checked_socket, and a name that resolves differently the second time cannot
// slip past either.
int check_connected_address(void* user, char* address, char*, int, int) {
    return allowed_hop(*static_cast<Transfer*>(user), address) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// The declared Content-Type of the last response (after redirects), "" when there was none.
Result<std::string> transfer_into(const std::string& url, platform::OutputFile& file, const DownloadLimits& limits) {
    initialise_curl_once();
    CurlHandle curl(curl_easy_init());
    if (!curl) return fail("libcurl could not start a transfer");

    Transfer transfer{&file, limits.max_bytes, 0, std::chrono::steady_clock::now(), limits.overall, std::nullopt};
    char error[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // A document address comes from the print server: never let it reach file://, ftp:// or the
    // other schemes libcurl knows, neither directly nor through a redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM on worker threads
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(limits.request).count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.request.count()));
    // A server that announces its length is refused before the first byte is written.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, check_connected_address);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK) {
        const char* content_type = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) != CURLE_OK) content_type = nullptr;
        return std::string(content_type != nullptr ? content_type : "");
    }
    if (transfer.reason) return fail(*transfer.reason);
    if (code == CURLE_FILESIZE_EXCEEDED) return fail("the document is larger than " + size_text(limits.max_bytes));
    return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
}

}  // namespace

bool is_local_network_address(const std::string& address) {
    // This computer (127/8, 0/8), private (10/8, 172.16/12, 192.168/16), shared carrier-grade NAT
    // (100.64/10), link-local (169.254/16).
    const auto ipv4_local = [](const unsigned char* bytes) {
        const unsigned a = bytes[0], b = bytes[1];
        return a == 127 || a == 0 || a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
               (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
    };
    std::array<unsigned char, 16> bytes{};
    if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) return ipv4_local(bytes.data());
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return false;
    static constexpr unsigned char zeros[16] = {};
    if (std::memcmp(bytes.data(), zeros, 15) == 0 && bytes[15] <= 1) return true;  // :: and ::1
    // IPv6 addresses that carry an IPv4 one, which a translator or the stack reaches in its stead:
    // ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible), 64:ff9b::a.b.c.d (NAT64), 2002:aabb:ccdd::
    // (6to4). 64:ff9b:1::/48 is the local-use NAT64 prefix, local whatever it carries.
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr unsigned char local_nat64[6] = {0, 0x64, 0xff, 0x9b, 0, 1};
    // A compatible address needs a first byte: ::2 is no IPv4 address of 0/8.
    const bool compatible = std::memcmp(bytes.data(), zeros, 12) == 0 && bytes[12] != 0;
    if (std::memcmp(bytes.data(), mapped, 12) == 0 || compatible || std::memcmp(bytes.data(), nat64, 12) == 0) {
        return ipv4_local(bytes.data() + 12);
    }
    if (std::memcmp(bytes.data(), local_nat64, 6) == 0) return true;
    if (bytes[0] == 0x20 && bytes[1] == 0x02) return ipv4_local(bytes.data() + 2);
    // fc00::/7 (unique local) and fe80::/10 (link-local).
    return (bytes[0] & 0xfe) == 0xfc || (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80);
}

bool is_this_computers_address(const std::string& address) {
    std::array<unsigned char, 16> wanted{};
    int family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), wanted.data()) != 1) {
        family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), wanted.data()) != 1) return false;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
        if (family == AF_INET) {
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, wanted.data(), 4) == 0;
        } else {
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, wanted.data(), 16) == 0;
        }
    }
    ::freeifaddrs(list);
    return found;
}

std::string size_text(std::uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB"};
    std::size_t unit = 0;
    while (unit + 1 < std::size(units) && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + units[unit];
}

Result<void> download_to_file(const std::string& url, const std::filesystem::path& path, const DownloadLimits& limits) {
    auto file = platform::OutputFile::create(path);
    if (!file) return fail("Download failed: " + file.error());
    auto received = transfer_into(url, *file, limits);
    if (received) {
        if (auto closed = file->close(); !closed) received = fail(closed.error());
    }
    std::error_code unknown;
    if (received && std::filesystem::file_size(path, unknown) == 0 && !unknown) received = fail(std::string("the server sent an empty document"));
    if (!received) {
        (void)file->close();
        (void)platform::remove_file(path);
        return fail("Download failed: " + received.error());
    }
    if (auto document = platform::refuse_web_page(path, *received); !document) {
        (void)platform::remove_file(path);
        return fail(document.error());
    }
    return {};
}

}  // namespace corvanta
