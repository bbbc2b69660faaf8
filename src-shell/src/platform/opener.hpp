// Handing addresses and files to the desktop: the system's default handler for an address, and the
// file manager showing a file in its folder. Used by the shell's opener plug-in.
#pragma once

#include <string>

#include "core/result.hpp"

namespace corvanta::platform {

// Opens `address` with the system's default handler (browser, mail program, dialler) without
// waiting for it. Linux: `xdg-open` found on PATH; Windows: ShellExecuteW "open".
Result<void> open_address(const std::string& address);

// Shows the folder that holds `path`, with the file selected where the system can do that.
Result<void> reveal_in_folder(const std::string& path);

}  // namespace corvanta::platform
