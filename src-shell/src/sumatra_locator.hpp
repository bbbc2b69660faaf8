// Finding a SumatraPDF executable for the print chain's fallback route: fixed places relative to
// the program's directory, the current directory and the directories above the program, then PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// What the search starts from; each part may be missing.
struct SumatraSearchStart {
    std::optional<std::filesystem::path> executable;         // the running program's full path
    std::optional<std::filesystem::path> current_directory;
    std::optional<std::string> path_variable;                 // the value of PATH
};

// The candidates tried below every base directory, in order.
inline constexpr const char* kSumatraCandidates[] = {
    "app/src-shell/bin/sumatra/SumatraPDF.exe", "src-shell/bin/sumatra/SumatraPDF.exe",
    "resources/bin/sumatra/SumatraPDF.exe",     "bin/sumatra/SumatraPDF.exe",
    "sumatra/SumatraPDF.exe",                   "SumatraPDF.exe",
};

// The base directories: the program's directory, the current directory, then the first of these
// and its ancestors (six directories at most), each directory once.
std::vector<std::filesystem::path> sumatra_base_directories(const SumatraSearchStart& start);

// The canonical path text of the first SumatraPDF found, or nothing. Never fails.
std::optional<std::string> locate_sumatra(const SumatraSearchStart& start);

// The search from this process's executable, current directory and PATH.
std::optional<std::string> locate_sumatra();

}  // namespace corvanta
