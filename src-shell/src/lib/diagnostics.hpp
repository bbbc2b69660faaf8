// The diagnostics bundle an operator sends to support (Help › Save diagnostics…, `corvanta
// --diagnostics FILE`): one zip file with the log files, the About text, the printers with their
// capabilities, the agent page's settings and recent jobs, and the web engine's and the operating
// system's versions. No full printer identifier and no credential of a web address goes into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "platform/zip_archive.hpp"
#include "shell/shell.hpp"

namespace corvanta {

struct DiagnosticsSources {
    std::optional<std::filesystem::path> log_folder;
    std::vector<std::pair<std::string, std::string>> about;  // about_lines()
    std::string web_engine;                                   // shell::web_engine_description()
    std::string operating_system;                             // platform::os_description()
    PrintBackend* print_backend = nullptr;                    // nothing: no printer list
    std::filesystem::path page_state_file;                    // page_state_path()
};

// The bundle's files: about.txt, printers.json, page.json and logs/{name} for each log file.
std::vector<platform::ZipEntry> diagnostics_entries(const DiagnosticsSources& sources);

// Writes the bundle to `zip`. Errors: "cannot write the zip file {path}: {reason}".
Result<void> write_diagnostics(const std::filesystem::path& zip, const DiagnosticsSources& sources);

// Where the agent page's last reported state is kept: {user state}/com.corvanta.store/page-state.json.
Result<std::filesystem::path> page_state_path();

// The page's state ({"settings": {"serverUrl", "printerUuid", "targetPrinter"}, "recentJobs": [...]})
// as it is kept: the server address without credentials, query or fragment, the printer identifier
// by its last 4 characters ("…7f3a"), every text without the secrets of web addresses in it.
// Refuses anything but an object with those members' types.
Result<nlohmann::json> page_state_for_keeping(const nlohmann::json& reported);

// "…" and the last 4 characters; an identifier of 4 characters or fewer is not shown at all.
std::string masked_identifier(std::string_view identifier);

// `text` with every web address in it as address_for_log() writes it.
std::string without_address_secrets(std::string_view text);

// The plug-in "diagnostics" with its one command, save_page_state, which keeps the calling page's
// state in `state_file`. Plug-in commands are answered for the program's local pages only.
shell::Plugin diagnostics_plugin(std::filesystem::path state_file);

}  // namespace corvanta
