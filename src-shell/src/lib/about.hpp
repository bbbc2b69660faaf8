// What the program says about itself: its version (lib/version.hpp), its build date, and the lines
// of the About dialog.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/version.hpp"

namespace corvanta {

extern const std::string_view kBuildDate;  // "2026-12-16"

// Where this build prints: "CUPS, server {server}" (the server libcups uses, CUPS_SERVER
// included) on Linux, "Windows PowerShell" on Windows.
std::string print_system_description();

// The About dialog's lines after the web engine's, as (label, value): version, build date, print
// system, the dashboard address (without its query string) and the log folder.
std::vector<std::pair<std::string, std::string>> about_lines(std::string_view dashboard, std::string_view log_folder);

}  // namespace corvanta
