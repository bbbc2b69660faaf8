// Who may call what: the rule the shell applies to every page call before anything runs. Portable,
// so the window's bridge and corvanta-call check callers with the same code.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanta {

// The page a call came from: its window's label and the origin of its current document, as the
// bridge saw them (never as the page claims them).
struct Caller {
    std::string window_label;
    std::string origin;
};

// An origin reduced to what is compared: lower-case scheme and host, and the port (the scheme's
// default port when none is written; none for schemes without one).
struct Origin {
    std::string scheme;
    std::string host;
    std::optional<unsigned> port;
    bool operator==(const Origin&) const = default;
};

// Reads "scheme://host[:port]" with an optional path, query or fragment after it (so a full
// address is accepted too). Opaque origins ("null"), addresses with user information, and
// anything without a host give nothing.
std::optional<Origin> parse_origin(std::string_view text);

struct AdmissionPolicy {
    // The only window whose pages may call anything.
    std::string window_label = "main";
    // Where the embedded page files are served, and the hosted dashboard's origin.
    std::string local_origin;
    std::string dashboard_origin;
    // Plug-in commands granted to local pages of that window. Every other plug-in command, and
    // every plug-in command from a non-local page, is refused.
    std::set<std::string> plugin_grant;
    // Own commands that only local pages of that window may call (the agent page's own questions,
    // which are no business of the dashboard).
    std::set<std::string> local_commands;
};

// Plug-in commands carry a "plugin:" prefix ("plugin:opener|open_url"); every other name is one
// of the program's own commands (or an unknown one, which the command table refuses).
inline constexpr std::string_view kPluginPrefix = "plugin:";
bool is_plugin_command(std::string_view command);

// "Command {command} not allowed by ACL".
std::string command_not_allowed_text(std::string_view command);

// Allowed, or the refusal text. Own commands: window `main` on the local or the dashboard origin,
// or on the local origin alone for the local commands. Plug-in commands: window `main`, local
// origin, and the command is in the grant.
Result<void> admit(const AdmissionPolicy& policy, const Caller& caller, std::string_view command);

}  // namespace corvanta
