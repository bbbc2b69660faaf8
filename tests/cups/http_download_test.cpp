// The libcurl download's redirect rule: a public address may not send the download to this
// computer or the local network. Tests reach nothing but loopback, so this program declares one
// loopback address, 127.0.0.2, public (the product has no such switch), and its loopback server
// there plays the public host while the one on 127.0.0.1 plays the local network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cups/http_download.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace download_seam {
bool counts_as_public(const char* address) { return std::strcmp(address, "127.0.0.2") == 0; }
}  // namespace download_seam

namespace {

namespace fs = std::filesystem;

constexpr const char* kPdf = "%PDF-1.7 from the web";

TEST(LocalNetworkAddress, RangesOfThisComputerPrivateNetworksAndLinkLocal) {
    const std::pair<std::string, bool> cases[] = {
        {"127.0.0.1", true},      {"127.255.255.254", true}, {"0.0.0.0", true},          {"10.0.0.1", true},
        {"10.255.255.255", true}, {"172.16.0.1", true},      {"172.31.255.255", true},   {"192.168.1.1", true},
        {"169.254.169.254", true}, {"::1", true},            {"::", true},               {"fc00::1", true},
        {"fdff:ffff::1", true},   {"fe80::1", true},         {"febf::1", true},          {"::ffff:192.168.0.1", true},
        {"::ffff:127.0.0.1", true},
        // Just outside, and what is not a numeric address at all.
        {"172.15.255.255", false}, {"172.32.0.1", false},    {"192.169.0.1", false},     {"169.255.0.1", false},
        {"11.0.0.1", false},       {"8.8.8.8", false},       {"::2", false},             {"fec0::1", false},
        {"2001:db8::1", false},    {"::ffff:8.8.8.8", false}, {"localhost", false},      {"", false},
        {"127.1", false},
        // Shared address space and the IPv6 forms that carry a local IPv4 address.
        {"100.64.0.1", true},     {"100.127.255.255", true}, {"100.63.255.255", false}, {"100.128.0.1", false},
        {"64:ff9b::127.0.0.1", true}, {"64:ff9b::a00:1", true}, {"64:ff9b::8.8.8.8", false},
        {"64:ff9b:1::8.8.8.8", true}, {"::127.0.0.1", true},   {"2002:c0a8:101::1", true}, {"2002:808:808::1", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(is_local_network_address(address), local) << address;
}

std::string host_name() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The IPv4 addresses of this computer's interfaces.
std::vector<std::string> own_ipv4_addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

// Every address of this computer's own interfaces is its own, whatever its range.
TEST(LocalNetworkAddress, ThisComputersOwnInterfacesAreItsOwn) {
    const auto own = own_ipv4_addresses();
    ASSERT_FALSE(own.empty());
    for (const auto& address : own) EXPECT_TRUE(is_this_computers_address(address)) << address;
    EXPECT_FALSE(is_this_computers_address("8.8.8.8"));
    EXPECT_FALSE(is_this_computers_address(host_name()));  // names are not addresses
}

class RedirectRule : public ::testing::Test {
protected:
    testing::TempDir temp;
    testing::LoopbackServer local{kPdf, "127.0.0.1"};
    testing::LoopbackServer public_host{kPdf, "127.0.0.2"};
    fs::path staged = temp.path() / "sp_job_x.pdf";

    Result<void> download(const std::string& url) { return download_to_file(url, staged, DownloadLimits{}); }
};

TEST_F(RedirectRule, APublicAddressMayNotRedirectToTheLocalNetwork) {
    const std::string refused =
        "Download failed: a redirect from a public address to this computer's or the local network's addresses was refused";
    const std::string to_local_doc = local.url("/doc.pdf");
    const std::string to_public_doc = public_host.url("/doc.pdf");
    struct Row {
        std::string name;
        std::string url;
        bool allowed;
    };
    const Row rows[] = {
        {"public, no redirect", to_public_doc, true},
        {"local network, no redirect", to_local_doc, true},
        {"public to public", public_host.url("/redirect?" + to_public_doc), true},
        {"local to local", local.url("/redirect?" + to_local_doc), true},
        {"local to public", local.url("/redirect?" + to_public_doc), true},
        {"public to local", public_host.url("/redirect?" + to_local_doc), false},
        {"public to local by a second redirect", public_host.url("/redirect?" + local.url("/redirect?" + to_local_doc)), false},
        {"local to public to local", local.url("/redirect?" + public_host.url("/redirect?" + to_local_doc)), false},
        // Refused before connecting: a closed port answers exactly as an open one.
        {"public to a closed local port", public_host.url("/redirect?http://127.0.0.1:1/doc.pdf"), false},
        {"public to this computer's name", public_host.url("/redirect?http://" + host_name() + ":1/doc.pdf"), false},
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    // An address of this computer outside every local range (a public one of its own) is its own too.
    for (const auto& address : own_ipv4_addresses()) {
        if (is_local_network_address(address)) continue;
        all.push_back({"public to this computer's address " + address,
                       public_host.url("/redirect?http://" + address + ":1/doc.pdf"), false});
    }
    for (const Row& row : all) {
        SCOPED_TRACE(row.name);
        const auto result = download(row.url);
        if (row.allowed) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(testing::read_file(staged), kPdf);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), refused);
            EXPECT_FALSE(fs::exists(staged));
        }
        fs::remove(staged);
    }
}

}  // namespace
}  // namespace corvanta
