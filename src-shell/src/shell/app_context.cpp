// Look-ups on the application context, shared by every backend.
#include "shell/app_context.hpp"

namespace corvanta::shell {

const EmbeddedFile* AppContext::find_file(std::string_view key) const {
    for (const auto& file : files)
        if (file.key == key) return &file;
    return nullptr;
}

const IconFile* AppContext::find_icon(std::string_view name) const {
    for (const auto& icon : icons)
        if (icon.name == name) return &icon;
    return nullptr;
}

const WindowConfig* AppContext::find_window(std::string_view label) const {
    for (const auto& window : windows)
        if (window.label == label) return &window;
    return nullptr;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with one backtrack point: linear enough for short scopes.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace corvanta::shell
