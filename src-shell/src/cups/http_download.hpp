// Downloads a web document into a local file with libcurl, bounded in time and size, for the print
// systems that have no downloader of their own (CUPS).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace corvanta {

struct DownloadLimits {
    // Connecting, and any stretch without a single byte arriving, may take this long.
    std::chrono::seconds request{30};
    // The whole transfer, from the first connection attempt to the last byte.
    std::chrono::milliseconds overall{std::chrono::seconds{120}};
    // The most a document may weigh; a larger one is refused as soon as it is seen.
    std::uint64_t max_bytes = std::uint64_t{512} * 1024 * 1024;
};

// "512 MiB", "64 KiB", "1000 B": the size as the limit texts show it.
std::string size_text(std::uint64_t bytes);

// Whether a numeric IPv4 or IPv6 address is this computer's (loopback, unspecified), private
// (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10) or link-local (169.254/16,
// fe80::/10); IPv6 addresses that embed an IPv4 one (mapped, compatible, NAT64 64:ff9b::/96,
// 6to4 2002::/16) count as that address, and local-use NAT64 (64:ff9b:1::/48) as local. Anything
// else, names included, is false.
bool is_local_network_address(const std::string& address);

// Whether a numeric address is one of this computer's own interfaces (a public address of its own
// included): the machine's host name resolves there.
bool is_this_computers_address(const std::string& address);

// Downloads `url` (http or https only; redirects are followed within those, but never from a
// public address to a local network one or this computer's own, judged on the addresses a name
// resolves to before connecting and again on the addresses connected) into `path`, creating
// or replacing the file. An HTTP error status is a failure. Errors, with nothing left at `path`:
// "Download failed: the transfer did not finish within {overall} s",
// "Download failed: the document is larger than {max_bytes}",
// "Download failed: the server sent an empty document",
// "Download failed: a redirect from a public address to this computer's or the local network's
// addresses was refused",
// "Download failed: {curl's reason}", and the web-page refusal of platform::refuse_web_page.
Result<void> download_to_file(const std::string& url, const std::filesystem::path& path, const DownloadLimits& limits);

}  // namespace corvanta
