// The SumatraPDF search. Rebuilt on every call, so a reader installed or removed while the agent
// runs is seen by the next print.
#include "sumatra_locator.hpp"

#include <algorithm>

#include "platform/filesystem.hpp"

namespace corvanta {
namespace {

// `std::filesystem::path` compares component by component (root name, root directory, then each
// name), whatever separators stand between them, which is the equality the base list wants.
void append_once(std::vector<std::filesystem::path>& list, const std::filesystem::path& directory) {
    if (std::find(list.begin(), list.end(), directory) == list.end()) list.push_back(directory);
}

std::optional<std::string> try_candidate(const std::filesystem::path& candidate) {
    if (!platform::path_exists(candidate)) return std::nullopt;
    auto canonical = platform::canonical_path(candidate);
    if (!canonical) return std::nullopt;
    return platform::path_to_text(*canonical);
}

}  // namespace

std::vector<std::filesystem::path> sumatra_base_directories(const SumatraSearchStart& start) {
    std::vector<std::filesystem::path> bases;
    if (start.executable && start.executable->has_parent_path()) bases.push_back(start.executable->parent_path());
    if (start.current_directory) append_once(bases, *start.current_directory);
    if (bases.empty()) return bases;

    std::filesystem::path directory = bases.front();
    for (int looked = 0; looked < 6; ++looked) {
        append_once(bases, directory);
        if (!directory.has_parent_path() || directory.parent_path() == directory) break;  // the root
        directory = directory.parent_path();
    }
    return bases;
}

std::optional<std::string> locate_sumatra(const SumatraSearchStart& start) {
    for (const auto& base : sumatra_base_directories(start)) {
        for (const char* candidate : kSumatraCandidates) {
            if (auto found = try_candidate(base / platform::path_from_text(candidate))) return found;
        }
    }
    if (!start.path_variable) return std::nullopt;
    // Pieces are used as written: quotes are not removed and nothing is trimmed. The separator is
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
    if (auto directory = platform::current_directory()) start.current_directory = *directory;
    start.path_variable = platform::environment_variable("PATH");
    return locate_sumatra(start);
}

}  // namespace corvanta
