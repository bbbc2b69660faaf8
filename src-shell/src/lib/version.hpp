// Which agent this is: the program's version (one source, the CMake project version, as
// `corvanta --version` prints it) and the platform it was built for.
#pragma once

#include <string_view>

namespace corvanta {

extern const std::string_view kVersion;   // "1.0.0"
extern const std::string_view kPlatform;  // "windows" or "linux"

}  // namespace corvanta
