/*
 * Defines the build's version text and the platform name chosen when compiling.
 */
#include "lib/version.hpp"

namespace corvanta {

const std::string_view kVersion = CORVANTA_VERSION;
#ifdef _WIN32
const std::string_view kPlatform = "windows";
#else
const std::string_view kPlatform = "linux";
#endif

}  // namespace corvanta
