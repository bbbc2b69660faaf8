// Look-ups on the application context, shared by every backend.
#include "shell/app_context.hpp"

namespace corvanta::shell {

// Each look-up scans its list in order and returns a pointer to the first entry whose key matches,
// or nullptr when none does.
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

std::string agent_page_url(const AppContext& context) { return context.local_origin + "/index.html"; }

Result<void> apply_startup_options(AppContext& context, const StartupOptions& options) {
    // The loop does not stop at a match, so if two windows are labelled kMainWindow, the last one
    // is the one changed.
    WindowConfig* shown = nullptr;
    for (auto& window : context.windows)
        if (window.label == kMainWindow) shown = &window;
    if (!shown) return fail("the application has no window " + std::string(kMainWindow));
    // An explicit dashboard wins; without one, the main window's configured address becomes the
    // dashboard.
    const std::string dashboard = options.dashboard.value_or(shown->url);
    // "scheme://host[:port]" as written; the admission rule compares origins by their parts.
    const auto authority = dashboard.find("://");
    if (authority == std::string::npos || !parse_origin(dashboard))
        return fail("the dashboard address " + dashboard + " has no origin");
    const std::string origin = dashboard.substr(0, dashboard.find_first_of("/?#", authority + 3));
    context.dashboard_origin = origin;
    context.dashboard_url = dashboard;
    context.admission.dashboard_origin = origin;
    // Both menu entries stay available whichever page is shown first.
    shown->url = options.page == StartPage::Agent ? agent_page_url(context) : dashboard;
    shown->menu_title = "_Go";
    shown->menu = {{"_Dashboard", dashboard}, {"_Print agent", agent_page_url(context)}};
    return {};
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with one backtrack point: linear enough for short scopes.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    // '*' matches any run of characters, including none; every other character matches only
    // itself.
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
    // Trailing stars match the empty rest, so "ab*" matches "ab".
    return p == pattern.size();
}

}  // namespace corvanta::shell
