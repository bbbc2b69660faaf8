/*
 * Builds the About dialog's labelled lines in a fixed order and names the print system by
 * platform: a fixed text on Windows, and elsewhere the server that libcups reports.
 */
#include "lib/about.hpp"

#include "core/event_log.hpp"

#ifndef _WIN32
#include <cups/cups.h>
#endif

namespace corvanta {

const std::string_view kBuildDate = CORVANTA_BUILD_DATE;

std::string print_system_description() {
#ifdef _WIN32
    return "Windows PowerShell";
#else
    // A socket path ("/run/cups/cups.sock") or "host[:port]".
    const char* server = cupsServer();
    // A null server is written as "(default)".
    return std::string("CUPS, server ") + (server ? server : "(default)");
#endif
}

std::vector<std::pair<std::string, std::string>> about_lines(std::string_view dashboard, std::string_view log_folder) {
    return {
        {"Version", std::string(kVersion)},
        {"Build date", std::string(kBuildDate)},
        {"Print system", print_system_description()},
        {"Dashboard", address_for_log(dashboard)},
        {"Log folder", std::string(log_folder)},
    };
}

}  // namespace corvanta
