// The SumatraPDF search. Rebuilt on every call, so a reader installed or removed while the agent
// runs is seen by the next print.
#include "sumatra_locator.hpp"

#include <algorithm>

#include "platform/filesystem.hpp"

namespace corvanta {
namespace {

std::optional<std::string> try_candidate(const std::filesystem::path& candidate) {
    if (!platform::path_exists(candidate)) return std::nullopt;
    auto canonical = platform::canonical_path(candidate);
    if (!canonical) return std::nullopt;
    return platform::path_to_text(*canonical);
}

}  // namespace

std::optional<std::string> locate_sumatra(const SumatraSearchStart& start) {
    if (start.executable && start.executable->has_parent_path()) {
        const auto program_directory = start.executable->parent_path();
        for (const char* candidate : kSumatraCandidates) {
            if (auto found = try_candidate(program_directory / platform::path_from_text(candidate))) return found;
        }
    }
    for (const auto& folder : start.program_files) {
        if (auto found = try_candidate(folder / platform::path_from_text(kSumatraInstalled))) return found;
    }
    if (!start.path_variable) return std::nullopt;    // Pieces are used as written: quotes are not removed and nothing is trimmed. The separator is
    // the platform's own (";" on Windows, ":" on Linux), since a Linux PATH uses ":" and a ";"
    // there would leave the whole variable as one directory.
    const std::string& value = *start.path_variable;
    std::size_t begin = 0;
    while (begin <= value.size()) {
        std::size_t end = value.find(platform::kPathListSeparator, begin);
        if (end == std::string::npos) end = value.size();
        if (end > begin) {
            const auto directory = platform::path_from_text(value.substr(begin, end - begin));
            if (auto found = try_candidate(directory / platform::path_from_text("SumatraPDF.exe"))) return found;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> locate_sumatra() {
    SumatraSearchStart start;
    if (auto executable = platform::executable_path()) start.executable = *executable;
    for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        auto folder = platform::environment_variable(name);
        if (!folder || folder->empty()) continue;
        const auto path = platform::path_from_text(*folder);
        if (!path.is_absolute()) continue;  // never a folder relative to the current directory
        if (std::find(start.program_files.begin(), start.program_files.end(), path) == start.program_files.end()) {
            start.program_files.push_back(path);
        }
    }
    start.path_variable = platform::environment_variable("PATH");
    return locate_sumatra(start);
}

}  // namespace corvanta
