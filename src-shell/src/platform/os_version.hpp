// The operating system's name and version as a person reads it, for the diagnostics bundle:
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64" or "Windows 10.0 build 19045".
#pragma once

#include <string>

namespace corvanta::platform {

std::string os_description();

}  // namespace corvanta::platform
