// The version from RtlGetVersion: GetVersionEx answers what the program's manifest declares, not
// what is installed.
#include "platform/os_version.hpp"

#include <windows.h>

namespace corvanta::platform {

std::string os_description() {
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto get_version = ntdll ? reinterpret_cast<RtlGetVersion>(
                                         reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                                   : nullptr;
    if (!get_version || get_version(&info) != 0) return "Windows (version unknown)";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + " build " +
           std::to_string(info.dwBuildNumber);
}

}  // namespace corvanta::platform
