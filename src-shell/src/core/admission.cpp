// The admission rule; origins are compared as scheme, host and port, never as raw text, so
// "https://a.example" and "https://A.example:443/" are the same origin and "https://a.example.evil"
// is not.
#include "core/admission.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvanta {
namespace {

// Each char is widened to unsigned char first, because tolower is undefined for negative values
// other than EOF.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only these four schemes get a default port. Any other scheme has no port unless one is written.
std::optional<unsigned> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

// A letter first, then only letters, digits, '+', '-' and '.'.
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    return std::ranges::all_of(scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

std::optional<Origin> parse_origin(std::string_view text) {
    // Text without "://", such as the opaque origin "null", gives nothing here.
    const auto colon = text.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    Origin origin;
    origin.scheme = lower(text.substr(0, colon));
    if (!valid_scheme(origin.scheme)) return std::nullopt;
    std::string_view authority = text.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port_text;
    // A colon inside the brackets is not a port separator. The host keeps its brackets, and
    // anything after ']' must be ":port".
    if (authority.front() == '[') {  // IPv6 literal
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else if (const auto sep = authority.rfind(':'); sep != std::string_view::npos) {
        host = authority.substr(0, sep);
        port_text = authority.substr(sep + 1);
    }
    if (host.empty()) return std::nullopt;
    origin.host = lower(host);
    origin.port = default_port(origin.scheme);
    if (!port_text.empty()) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The whole port text must be digits: "80x", "+80", a value that overflows and anything
        // above 65535 are refused.
        if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
        origin.port = port;
    }
    return origin;
}

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

std::string command_not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Result<void> admit(const AdmissionPolicy& policy, const Caller& caller, std::string_view command) {
    const auto refused = [&] { return fail(command_not_allowed_text(command)); };
    if (caller.window_label != policy.window_label) return refused();
    const auto origin = parse_origin(caller.origin);
    if (!origin) return refused();
    // Compared as parsed origins. If the policy's text does not parse, the empty optional never
    // equals the caller's origin, so nothing counts as local.
    const bool local = origin == parse_origin(policy.local_origin);
    if (is_plugin_command(command)) {
        // A plug-in command is never admitted from the dashboard origin, even when it is in the
        // grant.
        if (local && policy.plugin_grant.contains(std::string(command))) return {};
        return refused();
    }
    // Checked before the dashboard test, so a local command called from the dashboard is refused.
    if (policy.local_commands.contains(std::string(command))) return local ? Result<void>{} : refused();
    // The command name is not checked against any list here; an unknown own command is admitted
    // from either origin and left to the command table.
    if (local || origin == parse_origin(policy.dashboard_origin)) return {};
    return refused();
}

}  // namespace corvanta
