// The step script: failure switches read before anything starts, then steps played one at a time
// on the UI thread once every web view of the program's window has completed its first navigation
// (and no more are being created for it). One step per line; blank
// lines and lines starting with '#' are skipped.
//
//   fail POINT HRESULT        POINT: create-environment, environment, create-controller,
//                             controller, navigate (the call itself fails, or its completion)
//   view N                    the steps after it act on the window's web view N (0: the first
//                             created, the default; 1: the next); recorded as "step-skipped" when
//                             there is none
//   navigate URL              the page goes to URL (NavigationStarting … NavigationCompleted)
//   message SOURCE TEXT       the top-level document at SOURCE posts TEXT as a string
//   message-json SOURCE JSON  … posts a JSON value that is not a string
//   request URL [ORIGIN]      a resource request (with an Origin header when ORIGIN is given);
//                             the response is recorded with status, reason, headers and body
//   new-window URL            the page asks for a new window
//   process-failed KIND       a browser process failed (KIND: the enum's number)
//   serve URL                 navigations to URL load again (see navigation-fails below)
//   wait-post [N]             until N web messages in all were posted to the page (default: one
//                             more than so far); recorded as "timeout" after 20 s
//   wait-loaded URL           until a navigation of a window view to URL has loaded (in all, so
//                             also one that loaded before the step); "timeout" after 20 s
//   wait-call NAME [+]N       until the program has made N calls named NAME in all
//                             ("ICoreWebView2::Navigate"), or N more than when the step began;
//                             recorded as "timeout" after 20 s
//   sleep MS                  lets the program's loop run for MS milliseconds
//   close                     the user closes the window (WM_CLOSE)
//   menu INDEX                the user picks entry INDEX (0 first) of the drop-down menus of the
//                             window's menu bar, in order: WM_COMMAND with its command number;
//                             recorded with the bar's labels and every entry's label
//   minimize                  the user minimises the window
//   window-state              records whether the window is minimised, visible and in front
//   touch PATH                creates the empty file PATH (tells a test that the steps got here)
//   wait-file PATH            until the file PATH exists; recorded as "timeout" after 20 s
//
// How a window view's navigation to URL ends, read before anything starts (the address exactly
// as navigated to; the step "serve URL" undoes both):
//   navigation-fails URL STATUS    no answer: IsSuccess false with that
//                                  COREWEBVIEW2_WEB_ERROR_STATUS (the enum's number) and
//                                  HttpStatusCode 0; the runtime's own error page is shown
//   navigation-answers URL HTTP    the server answers HTTP (IsSuccess false from 400 on)
// Every navigation of a window view is recorded as "navigated" with its outcome.
//
// Every web view whose parent is the window's is one of the window's views (calls on it are recorded
// with "view": N). Any other web view the program creates is a hidden print view, played without steps: it loads
// its page, requests the files the print page loads, and posts {"ready": true, ...} after
// print-ready-delay. Switches for it, read before anything starts:
//   print-status N            Print completes with this COREWEBVIEW2_PRINT_STATUS (default 0)
//   fail print HRESULT        Print itself fails; fail print-completion HRESULT: its completion does
//   print-unsupported         the web view has no ICoreWebView2_16 (an older runtime)
//   print-page-error TEXT     the page posts {"error": TEXT} instead of ready
//   print-ready-delay MS      the page takes MS milliseconds to draw (default 300)
//   print-page-message JSON   the page posts JSON instead of ready (e.g. {"refused": TEXT})
//   print-settings-v1         CreatePrintSettings gives settings without ICoreWebView2PrintSettings2
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "standin.hpp"
#include "web_view.hpp"

namespace standin {
namespace {

struct Step {
    std::string verb;
    std::string first;
    std::string rest;
};

Failures g_failures;
PrintPlay g_print;
std::vector<Step> g_steps;
std::size_t g_next_step = 0;
bool g_started = false;
// The window's web views in the order created (borrowed: each controller owns its view and
// detaches it on Close, which leaves a null here), which have completed a navigation, the one the
// steps act on, and how many are still being created.
std::vector<WebView*> g_views;
std::vector<bool> g_navigated;
std::size_t g_selected = 0;
int g_pending_views = 0;
WebView* g_web_view = nullptr;
HWND g_parent = nullptr;

void select_view(std::size_t index) {
    g_selected = index;
    g_web_view = index < g_views.size() ? g_views[index] : nullptr;
}
int g_posts = 0;
std::map<std::string, int, std::less<>> g_calls;
std::map<std::string, NavigationOutcome> g_outcomes;
std::map<std::string, int> g_loaded;


std::string environment_text(const wchar_t* name) {
    wchar_t value[2048];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 2048);
    return length > 0 && length < 2048 ? utf8(std::wstring_view(value, length)) : std::string();
}

void run_next_step();
void play(const Step& step);

void step_done() { post(&run_next_step); }

void wait_for_posts(int target, DWORD deadline) {
    if (g_posts >= target) return step_done();
    if (::GetTickCount() > deadline) {
        record({{"event", "timeout"}, {"name", "wait-post"}, {"posts", g_posts}, {"wanted", target}});
        return step_done();
    }
    after(10, [target, deadline] { wait_for_posts(target, deadline); });
}

void wait_for_calls(const std::string& name, int target, DWORD deadline) {
    const auto found = g_calls.find(name);
    const int made = found == g_calls.end() ? 0 : found->second;
    if (made >= target) return step_done();
    if (::GetTickCount() > deadline) {
        record({{"event", "timeout"}, {"name", "wait-call"}, {"call", name}, {"calls", made}, {"wanted", target}});
        return step_done();
    }
    after(10, [name, target, deadline] { wait_for_calls(name, target, deadline); });
}

void wait_for_load(const std::string& uri, DWORD deadline) {
    if (g_loaded[uri] > 0) return step_done();
    if (::GetTickCount() > deadline) {
        record({{"event", "timeout"}, {"name", "wait-loaded"}, {"uri", uri}});
        return step_done();
    }
    after(10, [uri, deadline] { wait_for_load(uri, deadline); });
}

void run_next_step() {
    if (g_next_step >= g_steps.size()) {
        record({{"event", "steps-done"}});
        return;
    }
    const Step step = g_steps[g_next_step++];
    record({{"event", "step"}, {"verb", step.verb}, {"first", step.first}, {"rest", step.rest}});
    // A number that does not read is a fault of the script, recorded; the steps go on.
    try {
        play(step);
    } catch (const std::exception& error) {
        record({{"event", "bad-step"}, {"verb", step.verb}, {"error", error.what()}});
        step_done();
    }
}

void wait_for_file(const std::wstring& path, DWORD deadline) {
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return step_done();
    if (::GetTickCount() > deadline) {
        record({{"event", "timeout"}, {"name", "wait-file"}, {"path", utf8(path)}});
        return step_done();
    }
    after(20, [path, deadline] { wait_for_file(path, deadline); });
}

std::wstring step_path(const Step& step) { return wide(step.rest.empty() ? step.first : step.first + " " + step.rest); }

void play(const Step& step) {
    if (step.verb == "sleep") return after(static_cast<unsigned>(std::stoul(step.first)), &step_done);
    if (step.verb == "wait-post") {
        const int target = step.first.empty() ? g_posts + 1 : std::stoi(step.first);
        return wait_for_posts(target, ::GetTickCount() + 20000);
    }
    if (step.verb == "close") {
        if (g_parent) ::PostMessageW(g_parent, WM_CLOSE, 0, 0);
        return step_done();
    }
    if (step.verb == "menu") {
        const auto label_of = [](HMENU menu, int position) {
            wchar_t label[128] = {};
            ::GetMenuStringW(menu, static_cast<UINT>(position), label, 128, MF_BYPOSITION);
            return utf8(std::wstring_view(label));
        };
        const HMENU bar = g_parent ? ::GetMenu(g_parent) : nullptr;
        nlohmann::json bar_labels = nlohmann::json::array(), entries = nlohmann::json::array();
        std::vector<UINT> ids;
        for (int i = 0; bar && i < ::GetMenuItemCount(bar); ++i) {
            bar_labels.push_back(label_of(bar, i));
            const HMENU drop_down = ::GetSubMenu(bar, i);
            for (int j = 0; drop_down && j < ::GetMenuItemCount(drop_down); ++j) {
                entries.push_back(label_of(drop_down, j));
                ids.push_back(::GetMenuItemID(drop_down, j));
            }
        }
        const auto index = static_cast<std::size_t>(std::stoul(step.first));
        const UINT id = index < ids.size() ? ids[index] : static_cast<UINT>(-1);
        record({{"event", "menu"}, {"bar", bar_labels}, {"entries", entries}, {"index", index}, {"id", id}});
        if (id != static_cast<UINT>(-1)) ::PostMessageW(g_parent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        return step_done();
    }
    if (step.verb == "minimize") {
        if (g_parent) ::ShowWindow(g_parent, SW_MINIMIZE);
        return step_done();
    }
    if (step.verb == "window-state") {
        record({{"event", "window-state"}, {"iconic", g_parent && ::IsIconic(g_parent)},
                {"visible", g_parent && ::IsWindowVisible(g_parent)},
                {"foreground", g_parent && ::GetForegroundWindow() == g_parent}});
        return step_done();
    }
    if (step.verb == "touch") {
        const HANDLE file = ::CreateFileW(step_path(step).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) record({{"event", "bad-step"}, {"verb", step.verb}, {"error", "cannot create"}});
        else ::CloseHandle(file);
        return step_done();
    }
    if (step.verb == "wait-file") return wait_for_file(step_path(step), ::GetTickCount() + 20000);
    if (step.verb == "wait-call") {
        const bool more = step.rest.starts_with("+");
        const int count = std::stoi(more ? step.rest.substr(1) : step.rest);
        const auto found = g_calls.find(step.first);
        const int made = found == g_calls.end() ? 0 : found->second;
        return wait_for_calls(step.first, more ? made + count : count, ::GetTickCount() + 20000);
    }
    if (step.verb == "wait-loaded") return wait_for_load(step.first, ::GetTickCount() + 20000);
    if (step.verb == "serve") {
        g_outcomes.erase(step.first);
        return step_done();
    }
    if (step.verb == "view") {
        select_view(static_cast<std::size_t>(std::stoul(step.first)));
        if (!g_web_view) record({{"event", "step-skipped"}, {"verb", step.verb}, {"reason", "no such web view"}});
        return step_done();
    }
    if (!g_web_view) {
        record({{"event", "step-skipped"}, {"verb", step.verb}, {"reason", "no web view"}});
        return step_done();
    }
    if (step.verb == "navigate") g_web_view->navigate_now(step.first, true);
    else if (step.verb == "message") g_web_view->message(step.first, step.rest, false);
    else if (step.verb == "message-json") g_web_view->message(step.first, step.rest, true);
    else if (step.verb == "request") g_web_view->request(step.first, step.rest);
    else if (step.verb == "new-window") g_web_view->new_window(step.first);
    else if (step.verb == "process-failed")
        g_web_view->process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(step.first)));
    step_done();
}

}  // namespace

void load_script() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    const std::string path = environment_text(L"CORVANTA_WV2_STANDIN_SCRIPT");
    if (path.empty()) return;
    std::ifstream in(std::filesystem::path(wide(path)));
    if (!in) {
        record({{"event", "bad-script"}, {"path", path}});
        return;
    }
    static const char* const kVerbs[] = {"navigate", "message", "message-json", "request", "new-window",
                                         "process-failed", "wait-post", "sleep", "close", "menu",
                                         "minimize", "window-state", "touch", "wait-file", "view",
                                         "serve", "wait-call", "wait-loaded"};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        std::istringstream words(line);
        Step step;
        words >> step.verb >> step.first;
        std::getline(words >> std::ws, step.rest);
        try {
            if (step.verb == "print-status") {
                g_print.status = std::stoi(step.first);
                continue;
            }
            if (step.verb == "print-ready-delay") {
                g_print.ready_delay_ms = static_cast<unsigned>(std::stoul(step.first));
                continue;
            }
            if (step.verb == "navigation-fails") {
                g_outcomes[step.first] = {false, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(std::stoi(step.rest)), 0};
                continue;
            }
            if (step.verb == "navigation-answers") {
                const int status = std::stoi(step.rest);
                g_outcomes[step.first] = {status < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status};
                continue;
            }
        } catch (const std::exception&) {
            record({{"event", "bad-step"}, {"line", line}});
            continue;
        }
        if (step.verb == "print-unsupported") {
            g_print.unsupported = true;
            continue;
        }
        if (step.verb == "print-page-message") {
            g_print.page_message = step.first + (step.rest.empty() ? "" : " " + step.rest);
            continue;
        }
        if (step.verb == "print-settings-v1") {
            g_print.settings_v1 = true;
            continue;
        }
        if (step.verb == "print-page-error") {
            g_print.page_error = step.first + (step.rest.empty() ? "" : " " + step.rest);
            continue;
        }
        if (step.verb == "fail") {
            HRESULT code = S_OK;
            try {
                code = static_cast<HRESULT>(std::stoul(step.rest, nullptr, 0));
            } catch (const std::exception&) {
                record({{"event", "bad-step"}, {"line", line}});
                continue;
            }
            HRESULT* point = step.first == "create-environment" ? &g_failures.create_environment
                             : step.first == "environment"      ? &g_failures.environment
                             : step.first == "create-controller" ? &g_failures.create_controller
                             : step.first == "controller"       ? &g_failures.controller
                             : step.first == "navigate"         ? &g_failures.navigate
                             : step.first == "print"            ? &g_print.print_call
                             : step.first == "print-completion" ? &g_print.completion
                                                                : nullptr;
            if (point) *point = code;
            else record({{"event", "bad-step"}, {"line", line}});
            continue;
        }
        bool known = false;
        for (const char* verb : kVerbs) known = known || step.verb == verb;
        if (!known) {
            record({{"event", "bad-step"}, {"line", line}});
            continue;
        }
        g_steps.push_back(std::move(step));
    }
}

const Failures& failures() { return g_failures; }
const PrintPlay& print_play() { return g_print; }

bool is_window_parent(HWND parent) { return !g_parent || parent == g_parent; }

void window_view_requested() { ++g_pending_views; }
void window_view_arrived() {
    --g_pending_views;
    start_steps();
}

void attach(WebView* web_view, HWND parent) {
    // The first web view's parent is the window; views under another parent are print views,
    // played by themselves.
    if (!is_window_parent(parent)) return;
    g_parent = parent;
    g_views.push_back(web_view);
    g_navigated.push_back(false);
    select_view(g_selected);
}

int window_view_index(const WebView* web_view) {
    for (std::size_t i = 0; i < g_views.size(); ++i)
        if (g_views[i] == web_view) return static_cast<int>(i);
    return -1;
}

bool is_step_target(const WebView* web_view) { return window_view_index(web_view) >= 0; }
WebView* step_target() { return g_views.empty() ? nullptr : g_views.front(); }

void detach(WebView* web_view) {
    for (auto& view : g_views)
        if (view == web_view) view = nullptr;
    if (g_web_view == web_view) g_web_view = nullptr;
}

void view_navigated(const WebView* web_view) {
    const int index = window_view_index(web_view);
    if (index >= 0) g_navigated[static_cast<std::size_t>(index)] = true;
}

void start_steps() {
    if (g_started || g_pending_views > 0 || g_views.empty()) return;
    for (std::size_t i = 0; i < g_views.size(); ++i)
        if (g_views[i] && !g_navigated[i]) return;
    g_started = true;
    run_next_step();
}

void count_post() { ++g_posts; }

void count_call(std::string_view name) {
    const auto found = g_calls.find(name);
    if (found != g_calls.end()) ++found->second;
    else g_calls.emplace(std::string(name), 1);
}

void count_loaded(const std::string& uri) { ++g_loaded[uri]; }

NavigationOutcome navigation_outcome(const std::string& uri) {
    const auto found = g_outcomes.find(uri);
    return found == g_outcomes.end() ? NavigationOutcome{} : found->second;
}

}  // namespace standin
