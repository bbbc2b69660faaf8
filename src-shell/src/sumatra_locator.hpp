// Finding a SumatraPDF executable for the print chain's fallback route: fixed places below the
// program's own directory, then the Program Files folders, then PATH. Never the current directory
// or a folder above the program: whoever can write there (an unpacked copy's parent, a shared
// Downloads folder) could plant a reader that the agent would run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// What the search starts from; each part may be missing.
struct SumatraSearchStart {
    std::optional<std::filesystem::path> executable;         // the running program's full path
    std::vector<std::filesystem::path> program_files;         // the Program Files folders, in order
    std::optional<std::string> path_variable;                 // the value of PATH
};

// The candidates tried below every base directory, in order.
inline constexpr const char* kSumatraCandidates[] = {
    "app/src-shell/bin/sumatra/SumatraPDF.exe", "src-shell/bin/sumatra/SumatraPDF.exe",
    "resources/bin/sumatra/SumatraPDF.exe",     "bin/sumatra/SumatraPDF.exe",
    "sumatra/SumatraPDF.exe",                   "SumatraPDF.exe",
};

// Below each Program Files folder, where SumatraPDF's installer puts it.
inline constexpr const char* kSumatraInstalled = "SumatraPDF/SumatraPDF.exe";

// The canonical path text of the first SumatraPDF found, or nothing. Never fails.
std::optional<std::string> locate_sumatra(const SumatraSearchStart& start);

// The search from this process's executable, the ProgramFiles, ProgramW6432 and ProgramFiles(x86)
// variables (Windows sets them; elsewhere they are usually missing) and PATH.
std::optional<std::string> locate_sumatra();

}  // namespace corvanta
