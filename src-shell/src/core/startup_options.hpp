// What an operator may choose when starting the agent: the dashboard address (command line
// `--dashboard URL`, else the per-user settings file, else the address fixed at build time) and
// the page the window opens on (`--page dashboard|agent`).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanta {

enum class StartPage { Dashboard, Agent };

struct StartupOptions {
    std::optional<std::string> dashboard;  // a checked address; nothing keeps the built-in one
    StartPage page = StartPage::Dashboard;
    bool page_given = false;  // --page was on the command line (a second start passes it on)
    bool help = false;
    bool version = false;  // --version: print "corvanta {version}" and exit 0
    // --diagnostics FILE: write the diagnostics bundle to FILE and exit (0 written, 1 not)
    std::optional<std::string> diagnostics_file;
};

// Exit status for a refused command line or settings file.
inline constexpr int kUsageStatus = 2;

// "usage: corvanta [--dashboard URL] [--page dashboard|agent]" with a line on each option
// (--version and --help included).
std::string startup_usage_text();

// Accepts https: addresses, and http: on this computer (localhost, 127.0.0.0/8, [::1]); anything
// else is refused, with a text that names the address and the rule. A plain-http dashboard
// anywhere else would hand every page on the path between the agent and the store the power to
// print, so it is never shown.
Result<void> check_dashboard_address(std::string_view address);

// Reads the per-user settings file's text: a JSON object whose optional "dashboard" member is a
// dashboard address. Other members are ignored, so later settings do not break older programs.
Result<std::optional<std::string>> read_dashboard_setting(std::string_view settings_text);

// Reads the arguments after the program name, then the settings file's text if there is one.
// The command line wins over the file. Errors name the offending argument or file member.
Result<StartupOptions> parse_startup_options(std::span<const std::string> args,
                                             std::optional<std::string_view> settings_text);

}  // namespace corvanta
