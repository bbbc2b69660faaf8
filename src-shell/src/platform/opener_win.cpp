// Opening addresses on Windows: ShellExecuteW with the "open" verb; revealing a file through
// explorer's /select switch.
#include "platform/win_handle.hpp"

#include <shellapi.h>

#include "platform/opener.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace corvanta::platform {

Result<void> open_address(const std::string& address) {
    const auto wide = win::to_wide(address);
    // ShellExecuteW returns a value above 32 on success; below that it is an error code.
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return fail(os_error_text(static_cast<std::int64_t>(result)));
    return {};
}

Result<void> reveal_in_folder(const std::string& path) {
    const auto wide = win::to_wide(path);
    const auto attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_os_error_text());
    auto child = Child::spawn("explorer.exe", {"/select," + path});
    if (!child) return fail(child.error());
    return {};
}

}  // namespace corvanta::platform
