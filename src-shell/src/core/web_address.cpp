/*
 * Reads a web address leniently into its parts and writes those parts back out as one text.
 * read_web_address trims the outer bytes and drops tabs and line breaks inside. It then reads a
 * lower-cased scheme and skips the slashes that scheme calls for. Last it splits off authority,
 * userinfo, fragment, query and path, in that order. web_address_text joins the parts again;
 * has_query and has_fragment keep an empty "?" or "#" through the round trip.
 */
#include "core/web_address.hpp"

#include <algorithm>
#include <array>

namespace corvanta {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The schemes whose addresses always have an authority, read however many slashes follow.
bool is_special(std::string_view scheme) {
    constexpr std::array<std::string_view, 5> special = {"http", "https", "ftp", "ws", "wss"};
    return std::find(special.begin(), special.end(), scheme) != special.end();
}

}  // namespace

std::optional<WebAddress> read_web_address(std::string_view text) {
    // Every byte at or below 0x20 counts as outer: the space and all C0 control characters.
    const auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && outer(text.front())) text.remove_prefix(1);
    while (!text.empty() && outer(text.back())) text.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    std::string_view rest = cleaned;

    const auto colon = rest.find(':');
    // A colon at index 0 or 1 is refused, so "C:\x" (colon at 1) yields nothing.
    if (colon == std::string_view::npos || colon < 2 || !is_letter(rest.front())) return std::nullopt;
    WebAddress address;
    for (char c : rest.substr(0, colon)) {
        if (!is_scheme_char(c)) return std::nullopt;
        address.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    rest.remove_prefix(colon + 1);
    // Zero slashes are accepted too: "http:host/doc" reads host "host".
    if (is_special(address.scheme)) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else {
        if (!rest.starts_with("//")) return std::nullopt;
        rest.remove_prefix(2);
    }

    // When none of these characters occurs, find_first_of gives npos and the minimum makes the
    // whole rest the authority.
    const auto authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    // The last '@' splits: "a@b@host" gives userinfo "a@b" and host_port "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        address.userinfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    address.host_port = std::string(authority);

    // The fragment is cut first, so "/p#x?y" gives fragment "x?y" and no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        address.fragment = std::string(rest.substr(hash + 1));
        address.has_fragment = true;
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        address.query = std::string(rest.substr(question + 1));
        address.has_query = true;
        rest = rest.substr(0, question);
    }
    address.path = std::string(rest);
    // Only the path is rewritten; backslashes in the query and fragment stay as they are.
    std::replace(address.path.begin(), address.path.end(), '\\', '/');
    return address;
}

std::string web_address_text(const WebAddress& address) {
    std::string text = address.scheme + "://";
    if (!address.userinfo.empty()) text += address.userinfo + "@";
    text += address.host_port + address.path;
    if (address.has_query) text += "?" + address.query;
    if (address.has_fragment) text += "#" + address.fragment;
    return text;
}

}  // namespace corvanta
