// The distribution from /etc/os-release (PRETTY_NAME), the kernel from uname().
#include "platform/os_version.hpp"

#include <sys/utsname.h>

#include <fstream>

namespace corvanta::platform {

std::string os_description() {
    // Stays "Linux" when /etc/os-release cannot be opened or has no PRETTY_NAME line.
    std::string name = "Linux";
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // 12 is the length of "PRETTY_NAME=", so only the value is kept.
        name = line.substr(12);
        // Strips one matching pair of quotes, so "\"Debian 12\"" becomes "Debian 12"; mismatched
        // quotes stay.
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
            name = name.substr(1, name.size() - 2);
        break;
    }
    struct utsname system {};
    // When uname fails, the kernel and machine are left out.
    if (uname(&system) == 0) name += std::string(", kernel ") + system.release + " " + system.machine;
    return name;
}

}  // namespace corvanta::platform
