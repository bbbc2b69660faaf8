// The real corvanta.exe on its WebView2 backend, under Wine, with the stand-in WebView2Loader.dll
// of webview2_standin/ beside it: the stand-in plays a step script against the program (page
// messages, navigations, resource requests, closing the window) and records every call the
// program makes, which these tests read back.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "shell/app_context.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const corvanta::shell::AppContext& context() {
    static const auto built = corvanta::shell::generated_app_context();
    return *built;
}
std::string dashboard_page() { return context().dashboard_origin + "/default/dashboard"; }
std::string local_page() { return context().local_origin + "/"; }

struct ProgramRun {
    corvanta::platform::CapturedOutput output;
    std::vector<json> records;

    std::vector<json> all(const std::string& event, const std::string& name = "") const {
        std::vector<json> found;
        for (const auto& record : records)
            if (record.value("event", "") == event && (name.empty() || record.value("name", "") == name)) found.push_back(record);
        return found;
    }
    // The index of the first record of `event` named `name`, or records.size().
    std::size_t first(const std::string& event, const std::string& name) const {
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].value("event", "") == event && records[i].value("name", "") == name) return i;
        return records.size();
    }
    // The messages the program posted to the page, read as the page's transport reads them.
    std::vector<json> answers() const {
        std::vector<json> found;
        for (const auto& post : all("call", "ICoreWebView2::PostWebMessageAsJson")) found.push_back(json::parse(post.at("json").get<std::string>()));
        return found;
    }
};

// Copies `program` (a program built beside the tests) and the stand-in loader into `dir`; the
// copied program's path.
fs::path install_program(const corvanta::testing::TempDir& dir, const std::string& program) {
    const auto exe = dir.path() / (program + ".exe");
    fs::copy_file(corvanta::testing::helper_program(program), exe);
    fs::copy_file(corvanta::platform::executable_path()->parent_path() / "webview2-standin" / "WebView2Loader.dll",
                  dir.path() / "WebView2Loader.dll");
    return exe;
}

std::vector<json> read_records(const fs::path& log_file) {
    std::vector<json> records;
    std::istringstream lines(corvanta::testing::read_file(log_file));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto record = json::parse(line, nullptr, false);
        if (record.is_discarded()) {
            ADD_FAILURE() << "not a record: " << line;
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Runs `program` from a fresh folder holding it and the stand-in loader, with `script` as the
// stand-in's steps and `args` as its command line.
ProgramRun run_program(const std::string& program, const std::string& script, const std::vector<std::string>& args = {}) {
    corvanta::testing::TempDir dir;
    const auto exe = install_program(dir, program);
    const auto script_file = dir.write("steps.txt", script);
    const auto log_file = dir.path() / "calls.jsonl";
    corvanta::testing::ScopedEnv script_env("CORVANTA_WV2_STANDIN_SCRIPT", script_file.string());
    corvanta::testing::ScopedEnv log_env("CORVANTA_WV2_STANDIN_LOG", log_file.string());
    ProgramRun run;
    auto output = corvanta::platform::run_captured(exe.string(), args);
    if (!output) {
        ADD_FAILURE() << "could not start " << exe.string() << ": " << output.error();
        return run;
    }
    run.output = std::move(*output);
    run.records = read_records(log_file);
    return run;
}

// What must hold for every run: every SDK call on the UI thread, nothing the stand-in lacks, no
// use of a closed web view, the script understood and played to the end in time.
void expect_sound(const ProgramRun& run) {
    for (const char* event : {"wrong-thread", "notimpl", "after-close", "bad-step", "bad-script", "timeout", "watchdog",
                              "handler-failed"})
        for (const auto& record : run.all(event)) ADD_FAILURE() << record.dump();
}

// When the program has ended: the stand-in holds no handler of the program's, and the program
// holds no controller, web view or settings object.
void expect_everything_released(const ProgramRun& run) {
    for (const auto& release : run.all("release")) EXPECT_EQ(release.at("left"), 0) << release.dump();
    const auto exits = run.all("exit");
    ASSERT_EQ(exits.size(), 1u) << "no exit record";
    EXPECT_EQ(exits[0].at("handlers_held"), 0) << exits[0].dump();
    for (const char* kind : {"Controller", "WebView", "Settings", "Response"})
        EXPECT_EQ(exits[0].at("live").at(kind), 0) << kind << " still referenced: " << exits[0].dump();
}

// A page's call as our transport posts it.
std::string page_call(const std::string& document, int id, const std::string& command, const json& args = json::object()) {
    return json{{"doc", document}, {"id", id}, {"call", json{{"cmd", command}, {"args", args}}.dump()}}.dump();
}

std::string message_step(const std::string& source, const std::string& document, int id, const std::string& command,
                         const json& args = json::object()) {
    return "message " + source + " " + page_call(document, id, command, args) + "\n";
}

// The answers by "doc/id", each as the envelope's [resolved, value].
std::map<std::string, json> answers_by_call(const ProgramRun& run) {
    std::map<std::string, json> found;
    for (const auto& answer : run.answers()) {
        const auto key = answer.at("doc").get<std::string>() + "/" + std::to_string(answer.at("id").get<int>());
        EXPECT_FALSE(found.contains(key)) << "answered twice: " << key;
        found[key] = json::parse(answer.at("envelope").get<std::string>());
    }
    return found;
}

// The answers of a run that ended well (exit status 0, sound, everything released).
std::map<std::string, json> answers_of_sound_run(const ProgramRun& run) {
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    expect_sound(run);
    expect_everything_released(run);
    return answers_by_call(run);
}

TEST(WebView2Backend, SetsUpTheWebViewBeforeLoadingTheDashboardAndExitsZeroWhenClosed) {
    const auto run = run_program("corvanta", "new-window https://example.com/popup\nclose\n");
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    EXPECT_EQ(run.output.stderr_bytes, "");
    expect_sound(run);
    expect_everything_released(run);

    // The dashboard first, then the print agent page in a view of its own.
    const auto navigations = run.all("call", "ICoreWebView2::Navigate");
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[0].at("uri"), dashboard_page());
    EXPECT_EQ(navigations[0].at("view"), 0);
    EXPECT_EQ(navigations[1].at("uri"), context().local_origin + "/index.html");
    EXPECT_EQ(navigations[1].at("view"), 1);
    // Each view's bridge script and local origin handler must be in place before its first document.
    for (int view : {0, 1}) {
        SCOPED_TRACE(view);
        // The view's own call; event subscriptions carry no view number, but the views are set up
        // one after the other, so the view's is the view-th of them.
        const auto first_of = [&](const std::string& name) {
            int seen = 0;
            for (std::size_t i = 0; i < run.records.size(); ++i) {
                const auto& record = run.records[i];
                if (record.value("event", "") != "call" || record.value("name", "") != name) continue;
                if (record.contains("view") ? record.at("view") == view : seen++ == view) return i;
            }
            return run.records.size();
        };
        const auto navigate = first_of("ICoreWebView2::Navigate");
        ASSERT_LT(navigate, run.records.size());
        for (const char* before : {"ICoreWebView2::AddScriptToExecuteOnDocumentCreated", "ICoreWebView2::add_WebMessageReceived",
                                   "ICoreWebView2::add_ContentLoading", "ICoreWebView2::add_WebResourceRequested",
                                   "ICoreWebView2::AddWebResourceRequestedFilter", "ICoreWebView2::add_ProcessFailed"})
            EXPECT_LT(first_of(before), navigate) << before;
    }
    const auto filters = run.all("call", "ICoreWebView2::AddWebResourceRequestedFilter");
    ASSERT_EQ(filters.size(), 2u);
    for (const auto& filter : filters) EXPECT_EQ(filter.at("uri"), context().local_origin + "/*");

    std::map<std::string, bool> settings;
    for (const auto& put : run.records)
        if (put.value("name", "").starts_with("ICoreWebView2Settings::put_")) settings[put.at("name")] = put.at("value");
    EXPECT_EQ(settings["ICoreWebView2Settings::put_IsScriptEnabled"], true);
    EXPECT_EQ(settings["ICoreWebView2Settings::put_IsWebMessageEnabled"], true);
    EXPECT_EQ(settings["ICoreWebView2Settings::put_IsZoomControlEnabled"], false);
#ifdef NDEBUG
    // Release builds: no developer tools, no "Inspect" / "Reload" menu on a right click.
    ASSERT_TRUE(settings.contains("ICoreWebView2Settings::put_AreDevToolsEnabled"));
    ASSERT_TRUE(settings.contains("ICoreWebView2Settings::put_AreDefaultContextMenusEnabled"));
    EXPECT_EQ(settings["ICoreWebView2Settings::put_AreDevToolsEnabled"], false);
    EXPECT_EQ(settings["ICoreWebView2Settings::put_AreDefaultContextMenusEnabled"], false);
#endif

    // window.open() and unintercepted new-window links open nothing.
    const auto popups = run.all("new-window");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].at("handled"), true);
    EXPECT_EQ(popups[0].at("new_window"), false);

    EXPECT_EQ(run.all("call", "ICoreWebView2Controller::Close").size(), 2u);
}

// The start options choose the first page and the dashboard; the window's menu leads to both.
TEST(WebView2Backend, StartOptionsAndTheMenuChooseThePage) {
    const std::string agent = context().local_origin + "/index.html";
    const std::string store = "https://store.example:8443/shop/dashboard";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> navigations;  // the first page, then the menu's other page; the menu loads nothing
    };
    const Case cases[] = {
        {{"--page", "agent"}, {agent, dashboard_page()}},
        {{"--dashboard", store}, {store, agent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // A call from the chosen dashboard's origin is admitted; the built-in one's is not, when
        // another dashboard is chosen.
        const std::string shown_origin = c.args.front() == "--dashboard" ? "https://store.example:8443" : context().dashboard_origin;
        const auto run = run_program("corvanta",
                                     "menu 0\nmenu 1\nsleep 500\n" + message_step(shown_origin + "/shop", "d", 1, "greet", {{"name", "Menu"}}) +
                                         message_step(context().dashboard_origin + "/x", "d", 2, "greet", {{"name", "Menu"}}) +
                                         "wait-post 2\nclose\n",
                                     c.args);
        EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
        expect_sound(run);
        expect_everything_released(run);
        std::vector<std::string> navigations;
        for (const auto& navigate : run.all("call", "ICoreWebView2::Navigate")) navigations.push_back(navigate.at("uri"));
        EXPECT_EQ(navigations, c.navigations);
        const auto menus = run.all("menu");
        ASSERT_EQ(menus.size(), 2u);
        EXPECT_EQ(menus[0].at("bar"), json::array({"&Go", "&Help"}));
        EXPECT_EQ(menus[0].at("entries"), json::array({"&Dashboard", "&Print agent", "Open &log folder", "Save &diagnostics\u2026", "&About Corvanta"}));

        const auto answers = answers_by_call(run);
        ASSERT_TRUE(answers.contains("d/1"));
        EXPECT_EQ(answers.at("d/1").at(0), true) << answers.at("d/1").dump();
        ASSERT_TRUE(answers.contains("d/2"));
        const bool built_in_admitted = shown_origin == context().dashboard_origin;
        EXPECT_EQ(answers.at("d/2").at(0), built_in_admitted) << answers.at("d/2").dump();
    }
}

// The dashboard and the print agent page each keep a view of their own for the window's life: the
// menu only changes which one is shown, the hidden agent page still gets its answers, and a
// failed web process is recovered in its own view only.
TEST(WebView2Backend, EachPageKeepsItsOwnViewAndTheMenuOnlyShowsIt) {
    const std::string agent = context().local_origin + "/index.html";
    std::string script;
    // While the dashboard is shown: a call of the agent page (view 1), then its process ends.
    script += "view 1\n" + message_step(agent, "a", 1, "greet", {{"name", "Hidden"}}) + "wait-post 1\n";
    script += "process-failed 1\n";
    script += "menu 1\nmenu 0\n";
    script += "view 0\n" + message_step(dashboard_page(), "d", 1, "greet", {{"name", "Shown"}}) + "wait-post 2\n";
    script += "menu 1\nsleep 200\nclose\n";
    const auto run = run_program("corvanta", script);
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    expect_sound(run);  // also: no call the stand-in lacks, such as ICoreWebView2_3::TrySuspend
    expect_everything_released(run);

    // Both views created at start, each loaded once; the menu loads neither again.
    EXPECT_EQ(run.all("complete", "CreateCoreWebView2Controller").size(), 2u);
    std::vector<std::pair<int, std::string>> navigations;
    for (const auto& navigate : run.all("call", "ICoreWebView2::Navigate")) navigations.emplace_back(navigate.at("view"), navigate.at("uri"));
    EXPECT_EQ(navigations, (std::vector<std::pair<int, std::string>>{{0, dashboard_page()}, {1, agent}}));

    // Each answer went to the asking view's document only.
    std::map<std::string, int> answered_in;
    for (const auto& post : run.all("call", "ICoreWebView2::PostWebMessageAsJson")) {
        const auto answer = json::parse(post.at("json").get<std::string>());
        answered_in[answer.at("doc").get<std::string>() + "/" + std::to_string(answer.at("id").get<int>())] = post.at("view");
    }
    EXPECT_EQ(answered_in, (std::map<std::string, int>{{"a/1", 1}, {"d/1", 0}}));
    const auto answers = answers_by_call(run);
    ASSERT_TRUE(answers.contains("a/1"));
    EXPECT_EQ(answers.at("a/1").at(0), true) << answers.at("a/1").dump();

    // The agent page's process ended: only its view is loaded again.
    const auto reloads = run.all("call", "ICoreWebView2::Reload");
    ASSERT_EQ(reloads.size(), 1u);
    EXPECT_EQ(reloads[0].at("view"), 1);

    // What each view was told after each menu choice (and at start, before the first): the
    // dashboard is hidden from the engine while the agent page is shown; the agent page is never
    // hidden from the engine, it only has no area while the dashboard is shown.
    struct State {
        std::optional<bool> visible;
        std::optional<int> width;
    };
    std::vector<std::map<int, State>> after_menu(1);
    for (const auto& record : run.records) {
        if (record.value("event", "") == "menu") after_menu.emplace_back();
        if (record.value("event", "") != "call" || !record.contains("view")) continue;
        auto& state = after_menu.back()[record.at("view").get<int>()];
        if (record.at("name") == "ICoreWebView2Controller::put_IsVisible") state.visible = record.at("value").get<bool>();
        if (record.at("name") == "ICoreWebView2Controller::put_Bounds") state.width = record.at("width").get<int>();
    }
    ASSERT_EQ(after_menu.size(), 4u);
    const struct {
        int phase, view;
        bool visible;
        bool has_area;
    } expected[] = {
        {0, 1, true, false},  // at start: the dashboard shown
        {1, 0, false, true},  {1, 1, true, true},   // menu 1: the agent page
        {2, 0, true, true},   {2, 1, true, false},  // menu 0: the dashboard
        {3, 0, false, true},  {3, 1, true, true},   // menu 1 again
    };
    for (const auto& e : expected) {
        SCOPED_TRACE("after menu choice " + std::to_string(e.phase) + ", view " + std::to_string(e.view));
        const auto& state = after_menu[static_cast<std::size_t>(e.phase)][e.view];
        ASSERT_TRUE(state.visible.has_value());
        EXPECT_EQ(*state.visible, e.visible);
        ASSERT_TRUE(state.width.has_value());
        EXPECT_EQ(*state.width > 0, e.has_area) << *state.width;
    }
    for (const auto& put : run.all("call", "ICoreWebView2Controller::put_IsVisible"))
        if (put.at("view") == 1) {
            EXPECT_EQ(put.at("value"), true) << "the agent page was hidden from the engine";
        }
}

TEST(WebView2Backend, ServesTheLocalPageToItsOwnOriginOnly) {
    const std::string local = context().local_origin;
    const struct {
        std::string uri;
        std::string origin;  // the request's Origin header, none when empty
        int status;
        std::string content_type;
        std::string file;  // the embedded file the body must be, or the body's text
    } cases[] = {
        {local + "/", "", 200, "text/html; charset=utf-8", "/index.html"},
        {local + "/index.html?from=test", "", 200, "text/html; charset=utf-8", "/index.html"},
        {local + "/main.js", local, 200, "text/javascript; charset=utf-8", "/main.js"},
        {local + "/styles.css", "", 200, "text/css; charset=utf-8", "/styles.css"},
        {local + "/missing.txt", "", 404, "text/plain; charset=utf-8", "Not Found"},
        {local + "/main.js", context().dashboard_origin, 403, "text/plain; charset=utf-8", "Forbidden"},
        {local + "/index.html", "https://evil.example", 403, "text/plain; charset=utf-8", "Forbidden"},
        {local + "/missing.txt", "https://evil.example", 403, "text/plain; charset=utf-8", "Forbidden"},
        {local + "/index.html", "null", 403, "text/plain; charset=utf-8", "Forbidden"},
    };
    std::string script;
    for (const auto& c : cases) script += "request " + c.uri + (c.origin.empty() ? "" : " " + c.origin) + "\n";
    // Not the local origin: left to the network.
    script += "request " + context().dashboard_origin + "/app.js\nrequest http://corvanta.localhost.evil.example/main.js\nclose\n";
    const auto run = run_program("corvanta", script);
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    expect_sound(run);

    // The first response is the dashboard's own navigation (the agent page's view has its own).
    std::vector<json> responses;
    for (const auto& response : run.all("response"))
        if (response.at("view") == 0) responses.push_back(response);
    ASSERT_EQ(responses.size(), std::size(cases) + 3);
    EXPECT_EQ(responses[0].at("uri"), dashboard_page());
    EXPECT_EQ(responses[0].at("handled"), false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& response = responses[i + 1];
        SCOPED_TRACE(c.uri + " from " + c.origin);
        EXPECT_EQ(response.at("uri"), c.uri);
        ASSERT_EQ(response.at("handled"), true) << response.dump();
        EXPECT_EQ(response.at("status"), c.status);
        EXPECT_EQ(response.at("headers"), "Content-Type: " + c.content_type);
        const auto* file = context().find_file(c.file);
        const std::string body = file ? std::string(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()) : c.file;
        EXPECT_EQ(response.at("body_size"), body.size());
        EXPECT_TRUE(response.at("body") == body) << "the body differs from " << c.file;
    }
    for (std::size_t i = std::size(cases) + 1; i < responses.size(); ++i)
        EXPECT_EQ(responses[i].at("handled"), false) << responses[i].dump();
}

TEST(WebView2Backend, AdmitsTheDashboardAndLocalPagesAndRefusesEveryOtherSender) {
    const std::string dashboard = dashboard_page(), local = local_page();
    const struct {
        std::string source;
        std::string document;
        std::string command;
        json args;
        json answer;  // [resolved, value]
    } cases[] = {
        {dashboard, "d", "greet", {{"name", "Ana"}}, {true, "Hello, Ana! This greeting comes from Corvanta's native side."}},
        {context().dashboard_origin + "/other/page?x=1", "d2", "open_file_picker", json::object(), {true, "path/to/selected/file.pdf"}},
        {local, "l", "greet", {{"name", "Bo"}}, {true, "Hello, Bo! This greeting comes from Corvanta's native side."}},
        {local, "l", "plugin:window|title", json::object(), {true, "Corvanta"}},
        {dashboard, "d", "plugin:window|title", json::object(), {false, "Command plugin:window|title not allowed by ACL"}},
        {dashboard, "d", "nope", json::object(), {false, "Command nope not found"}},
        {"https://evil.example/page", "e", "list_printers_local", json::object(), {false, "Command list_printers_local not allowed by ACL"}},
        {"about:blank", "b", "greet", {{"name", "x"}}, {false, "Command greet not allowed by ACL"}},
        // A frame of another origin inside the dashboard, should a runtime report its messages
        // at the top level with the frame's own address.
        {"https://ads.example/frame.html", "f", "print_file", json::object(), {false, "Command print_file not allowed by ACL"}},
        {"http://corvanta.localhost:8080/", "p", "greet", {{"name", "x"}}, {false, "Command greet not allowed by ACL"}},
        // The dashboard's error page, a string document shown in the dashboard's view.
        {"data:text/html;charset=utf-8;base64,PCFET0NUWVBFIGh0bWw+", "n", "greet", {{"name", "x"}},
         {false, "Command greet not allowed by ACL"}},
    };
    std::string script;
    int id = 0;
    for (const auto& c : cases) script += message_step(c.source, c.document, ++id, c.command, c.args);
    // Not calls at all: no answer.
    script += "message-json " + dashboard + " " + page_call("d", 100, "greet") + "\n";
    script += "message " + dashboard + " {\"id\": 101, \"call\": \"{}\"}\n";
    script += "message " + dashboard + " not json\n";
    script += "wait-post " + std::to_string(std::size(cases)) + "\nsleep 200\nclose\n";
    const auto run = run_program("corvanta", script);
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    expect_sound(run);

    const auto answers = answers_by_call(run);
    EXPECT_EQ(answers.size(), std::size(cases));
    id = 0;
    for (const auto& c : cases) {
        const auto key = c.document + "/" + std::to_string(++id);
        SCOPED_TRACE(c.source + " calls " + c.command);
        ASSERT_TRUE(answers.contains(key));
        EXPECT_EQ(answers.at(key), c.answer);
    }
}

TEST(WebView2Backend, AnswersReachOnlyTheAskingDocument) {
    const std::string first = dashboard_page(), second = context().dashboard_origin + "/default/orders";
    // "a" is the first document's key, "b" the second's. test_sleep answers from a worker thread.
    std::string script;
    script += message_step(first, "a", 1, "greet", {{"name", "A"}});
    script += "wait-post 1\n";
    // Still running when the page navigates: its answer must not reach the next document.
    script += message_step(first, "a", 2, "test_sleep", {{"ms", 300}});
    script += "navigate " + second + "\n";
    // Sent by the first document before it went, but arriving after the second had begun.
    script += message_step(first, "a", 3, "greet", {{"name", "late"}});
    // The second document's own calls: the slow one outlasts the first document's sleep.
    script += message_step(second, "b", 1, "test_sleep", {{"ms", 900}});
    script += message_step(second, "b", 2, "greet", {{"name", "B"}});
    script += "wait-post 3\nsleep 200\nclose\n";
    const auto run = run_program("corvanta-testapp", script);
    const auto answers = answers_of_sound_run(run);
    std::set<std::string> keys;
    for (const auto& [key, envelope] : answers) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"a/1", "b/1", "b/2"}));
    if (answers.contains("b/1")) {
        EXPECT_EQ(answers.at("b/1"), json({true, "slept"}));
    }
}

// A dashboard that cannot be loaded gets the agent's own error page in its view, and the window
// tries the address again (every second here) until it loads; then the trying stops.
TEST(WebView2Backend, AnUnreachableDashboardShowsTheErrorPageUntilItLoads) {
    const std::string agent = context().local_origin + "/index.html";
    const struct {
        std::string dashboard;  // --dashboard
        std::string outcome;    // the stand-in's switch for it
        std::string shown;      // the address as the page shows it, and as its script has it
        std::string script;
        std::string reason;     // as the page's HTML has it
        std::string steps;      // after the first error page, until the server is up
        std::string again;      // what loads it then: the window's timer, or "Try again" (a navigation of the page)
    } cases[] = {
        {"https://nonexistent.invalid/", "navigation-fails https://nonexistent.invalid/ 13", "https://nonexistent.invalid/",
         R"("https://nonexistent.invalid/")", "the server&#39;s name could not be resolved",
         // The timer's first attempt fails too: the page comes again.
         "wait-call ICoreWebView2::NavigateToString 2\n", ""},
        {"https://store.example/default/dashboard?lane=2&x=%3C", "navigation-answers https://store.example/default/dashboard?lane=2&x=%3C 503",
         "https://store.example/default/dashboard", R"("https://store.example/default/dashboard?lane=2\u0026x=%3C")",
         "the server answered 503",
         // "Open the print agent": the agent page's own view is shown instead.
         "navigate " + agent + "\n", "navigate https://store.example/default/dashboard?lane=2&x=%3C\n"},
    };
    corvanta::testing::ScopedEnv retry("CORVANTA_TEST_UNREACHABLE_RETRY_SECONDS", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dashboard);
        const auto run = run_program("corvanta-testapp",
                                     c.outcome + "\nwait-call ICoreWebView2::NavigateToString 1\n" + c.steps + "serve " + c.dashboard +
                                         "\n" + c.again + "wait-loaded " + c.dashboard + "\nsleep 2500\nclose\n",
                                     {"--dashboard", c.dashboard});
        EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
        expect_sound(run);
        expect_everything_released(run);

        // The first load failed; the page was shown in the dashboard's view, with the address, the
        // reason and the way back, and no timer of its own (the window's does the trying).
        std::size_t first_load = run.records.size(), pages = 0, attempts = 0;
        bool failed_first = false, seen_first = false;
        for (std::size_t i = 0; i < run.records.size(); ++i) {
            const auto& r = run.records[i];
            if (r.value("event", "") == "navigated" && r.at("uri") == c.dashboard) {
                if (!seen_first) failed_first = !r.at("success").get<bool>() || r.at("http_status") != 200;
                seen_first = true;
                if (r.at("success") == true && r.at("http_status") == 200 && first_load == run.records.size()) first_load = i;
            }
            if (r.value("event", "") != "call") continue;
            if (r.at("name") == "ICoreWebView2::Navigate" && r.at("uri") == c.dashboard) {
                ++attempts;
                EXPECT_LT(i, first_load) << "tried again after the dashboard had loaded";
            }
            if (r.at("name") != "ICoreWebView2::NavigateToString") continue;
            ++pages;
            EXPECT_LT(i, first_load) << "the error page after the dashboard had loaded";
            EXPECT_EQ(r.at("view"), 0);
            const std::string html = r.at("html");
            EXPECT_NE(html.find("<strong id=\"address\">" + c.shown + "</strong>"), std::string::npos) << html;
            EXPECT_NE(html.find("<span id=\"reason\">" + c.reason + "</span>"), std::string::npos) << html;
            EXPECT_NE(html.find("var address = " + c.script + ";"), std::string::npos) << html;
            EXPECT_NE(html.find("var agent = " + json(agent).dump() + ";"), std::string::npos) << html;
            EXPECT_EQ(html.find("setTimeout("), std::string::npos) << html;
        }
        EXPECT_TRUE(failed_first);
        ASSERT_LT(first_load, run.records.size()) << "the dashboard never loaded";
        EXPECT_GE(pages, c.again.empty() ? 2u : 1u);
        // The start's own load, then at least one attempt of the timer or "Try again".
        EXPECT_GE(attempts, c.again.empty() ? 2u : 1u);
        // The error page's own document is never taken for a failed dashboard.
        bool page_shown = false;
        for (const auto& navigated : run.all("navigated"))
            page_shown = page_shown || (navigated.at("view") == 0 && navigated.at("uri").get<std::string>().starts_with("data:text/html"));
        EXPECT_TRUE(page_shown);
        if (!c.again.empty()) {
            // "Open the print agent" was cancelled in the dashboard's view (its own view is shown).
            bool cancelled = false;
            for (const auto& put : run.all("call", "ICoreWebView2NavigationStartingEventArgs::put_Cancel"))
                cancelled = cancelled || put.at("value") == true;
            EXPECT_TRUE(cancelled);
        }
    }
}

TEST(WebView2Backend, APrintAnswerFromAWorkerThreadIsPostedOnTheUiThread) {
    // print_file decodes its arguments in its task on a worker thread; the missing count fails there.
    const auto run = run_program("corvanta", message_step(dashboard_page(), "p", 1, "print_file",
                                                          {{"filePath", "C:\\nowhere\\doc.pdf"}, {"printerName", "Office"}}) +
                                                 "wait-post 1\nclose\n");
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    // A post from the worker would be recorded as "wrong-thread" and refused.
    expect_sound(run);
    const auto answers = answers_by_call(run);
    ASSERT_TRUE(answers.contains("p/1"));
    EXPECT_EQ(answers.at("p/1"),
              json({false, "invalid args `copies` for command `print_file`: command print_file missing required key copies"}));
}

// The print chain's web view route (corvanta-testapp's test_web_view_print) against the stand-in's
// print view, which loads its page, asks for the page's files and the document, says "ready" after
// a while, and completes Print as the switches say.
struct PrintRun {
    ProgramRun run;
    std::string document_text = "%PDF-1.4 stand-in document";
};

struct PrintCall {
    std::string printer;
    int copies = 1;
    json options = nullptr;  // the `options` argument, left out when null
};

PrintRun run_web_view_print(const std::string& switches, const std::vector<PrintCall>& prints) {
    corvanta::testing::TempDir docs;
    PrintRun result;
    const auto pdf = docs.write("label.pdf", result.document_text);
    std::string script = switches;
    int id = 0;
    for (const auto& [printer, copies, options] : prints) {
        json args{{"filePath", pdf.string()}, {"printerName", printer}, {"copies", copies}};
        if (!options.is_null()) args["options"] = options;
        script += message_step(dashboard_page(), "p", ++id, "test_web_view_print", args);
    }
    script += "wait-post " + std::to_string(prints.size()) + "\nsleep 300\nclose\n";
    result.run = run_program("corvanta-testapp", script);
    return result;
}

TEST(WebView2Backend, WebViewPrintRouteDrawsFirstThenPrintsToTheNamedPrinterInAHiddenView) {
    const std::string printer = "B\u00fcro 2. OG \"Laser\" \u6253\u5370\u673a";
    // Two at once: the second waits for the first to finish.
    const auto printed = run_web_view_print("print-ready-delay 700\n", {{printer, 3}, {"Front Desk", 1}});
    const auto& run = printed.run;
    const auto answers = answers_of_sound_run(run);
    EXPECT_EQ(answers.at("p/1"), json({true, "printed"}));
    EXPECT_EQ(answers.at("p/2"), json({true, "printed"}));

    const auto prints = run.all("call", "ICoreWebView2_16::Print");
    ASSERT_EQ(prints.size(), 2u);
    const struct {
        std::string printer;
        int copies;
    } expected[] = {{printer, 3}, {"Front Desk", 1}};
    // The two calls run on worker threads: either may reach the print queue first.
    const bool swapped = prints[0].at("settings").at("PrinterName") == expected[1].printer;
    for (std::size_t i = 0; i < prints.size(); ++i) {
        const auto& want = expected[swapped ? 1 - i : i];
        SCOPED_TRACE(want.printer);
        const auto& settings = prints[i].at("settings");
        EXPECT_EQ(settings.at("PrinterName"), want.printer);
        EXPECT_EQ(settings.at("Copies"), want.copies);
        EXPECT_EQ(settings.at("ShouldPrintHeaderAndFooter"), 0);
        // Print only after the page said every page is drawn; the view never on screen or active.
        EXPECT_EQ(prints[i].at("after_ready"), true);
        EXPECT_EQ(prints[i].at("host_visible"), false);
        EXPECT_EQ(prints[i].at("host_active"), false);
    }

    // The window's two controllers (its two pages), then one hidden view per print, the second after
    // the first's end.
    const auto controllers = run.all("call", "ICoreWebView2Environment::CreateCoreWebView2Controller");
    ASSERT_EQ(controllers.size(), 4u);
    EXPECT_EQ(controllers[2].at("parent_visible"), false);
    EXPECT_EQ(controllers[3].at("parent_visible"), false);
    std::vector<std::size_t> created, completed, ready;
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        const auto& r = run.records[i];
        if (r.value("name", "") == "ICoreWebView2Environment::CreateCoreWebView2Controller") created.push_back(i);
        if (r.value("event", "") == "complete" && r.value("name", "") == "Print") completed.push_back(i);
        if (r.value("event", "") == "print-page") ready.push_back(i);
    }
    ASSERT_EQ(completed.size(), 2u);
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_LT(completed[0], created[3]);
    EXPECT_LT(ready[0], run.first("call", "ICoreWebView2_16::Print"));

    // Each print has its own address on the local origin; the view serves its page and the
    // document there and nothing else, and the window's page cannot load the document.
    const auto navigations = run.all("call", "ICoreWebView2::Navigate");
    ASSERT_EQ(navigations.size(), 4u);  // the window's two pages, then the two prints
    std::set<std::string> bases;
    for (std::size_t i = 2; i < navigations.size(); ++i) {
        const std::string page = navigations[i].at("uri");
        const std::string prefix = context().local_origin + "/print/";
        ASSERT_TRUE(page.starts_with(prefix)) << page;
        ASSERT_TRUE(page.ends_with("/index.html")) << page;
        EXPECT_EQ(page.size(), prefix.size() + 36 + std::string("/index.html").size()) << "not a UUID: " << page;
        bases.insert(page.substr(0, page.size() - std::string("index.html").size()));
    }
    EXPECT_EQ(bases.size(), 2u);
    const std::string base = *bases.begin();
    std::map<std::string, std::vector<json>> by_uri;
    for (const auto& response : run.all("response")) by_uri[response.at("uri")].push_back(response);
    const struct {
        std::string file;
        std::string content_type;
    } served[] = {{"index.html", "text/html; charset=utf-8"}, {"print.js", "text/javascript; charset=utf-8"},
                  {"pdf.min.mjs", "text/javascript; charset=utf-8"}, {"pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
                  {"document.pdf", "application/pdf"}, {"cmaps/UniGB-UCS2-H.bcmap", "application/octet-stream"},
                  {"standard_fonts/FoxitSerif.pfb", "application/octet-stream"}};
    for (const auto& file : served) {
        SCOPED_TRACE(file.file);
        ASSERT_FALSE(by_uri[base + file.file].empty());
        const auto& response = by_uri[base + file.file].front();
        EXPECT_EQ(response.at("status"), 200);
        EXPECT_EQ(response.at("headers"), "Content-Type: " + file.content_type);
        EXPECT_GT(response.at("body_size").get<std::size_t>(), 0u);
    }
    for (const char* missing : {"cmaps/Missing-H.bcmap", "cmaps/..%2Fprint.js"}) {
        ASSERT_FALSE(by_uri[base + missing].empty()) << missing;
        EXPECT_EQ(by_uri[base + missing].front().at("status"), 404) << missing;
    }
    EXPECT_EQ(by_uri[base + "document.pdf"].front().at("body"), printed.document_text);
    // The probe from the window's page: the same address, refused there.
    ASSERT_EQ(by_uri[base + "document.pdf"].size(), 2u);
    EXPECT_EQ(by_uri[base + "document.pdf"].back().at("status"), 404);
    for (const auto& outside : by_uri["https://cdn.example/tracker.js"]) {
        EXPECT_EQ(outside.at("handled"), true);
        EXPECT_EQ(outside.at("status"), 404);
    }
}

TEST(WebView2Backend, WebViewPrintOutcomesMapToTheirTexts) {
    const struct {
        std::string switches;
        std::string start, end;  // the answer's text, whole when `end` is empty
        bool printed;            // whether Print was called
    } cases[] = {
        {"print-status 1\n", "Web view print failed: the printer is not available", "", true},
        {"print-status 2\n", "Web view print failed: the web view could not print the document", "", true},
        {"fail print-completion 0x80004005\n", "Web view print failed: ", "(HRESULT 0x80004005)", true},
        {"fail print 0x80070005\n", "Web view print failed: ", "(HRESULT 0x80070005)", true},
        {"print-unsupported\n",
         "Web view print is not available: this WebView2 runtime cannot print silently (version 1.0.1518 or later is needed)", "",
         false},
        {"print-page-error Invalid PDF structure.\n", "Web view print failed: the document could not be drawn: Invalid PDF structure.",
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        const auto printed = run_web_view_print(c.switches, {{"Office", 2}});
        const auto& run = printed.run;
        const auto answers = answers_of_sound_run(run);
        ASSERT_TRUE(answers.contains("p/1"));
        const auto& answer = answers.at("p/1");
        EXPECT_EQ(answer.at(0), false);
        const std::string text = answer.at(1);
        if (c.end.empty()) {
            EXPECT_EQ(text, c.start);
        } else {
            EXPECT_TRUE(text.starts_with(c.start) && text.ends_with(c.end)) << text;
        }
        EXPECT_EQ(run.all("call", "ICoreWebView2_16::Print").size(), c.printed ? 1u : 0u);
    }
}

// Polls `done` every 50 ms for up to `seconds`; whether it became true.
template <class Done>
bool wait_until(Done done, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        ::Sleep(50);
    }
    return done();
}

TEST(WebView2Backend, ASecondStartBringsTheRunningWindowBackAndExitsZero) {
    corvanta::testing::TempDir dir;
    const auto exe = install_program(dir, "corvanta-testapp");
    // A name of this test's own, so that no other run of the program is reached.
    corvanta::testing::ScopedEnv instance("CORVANTA_TEST_INSTANCE", "corvanta-wv2-test-" + std::to_string(::GetCurrentProcessId()));
    const auto ready = dir.path() / "first-ready", go = dir.path() / "second-done";
    const auto first_log = dir.path() / "first.jsonl", second_log = dir.path() / "second.jsonl";

    // The first: minimised, it says it is running and waits until the second has ended.
    auto first_script = dir.write("first.txt", "minimize\nwindow-state\ntouch " + ready.string() + "\nwait-file " +
                                                   go.string() + "\nsleep 200\nwindow-state\nclose\n");
    std::optional<corvanta::platform::Child> first;
    {
        corvanta::testing::ScopedEnv script_env("CORVANTA_WV2_STANDIN_SCRIPT", first_script.string());
        corvanta::testing::ScopedEnv log_env("CORVANTA_WV2_STANDIN_LOG", first_log.string());
        auto spawned = corvanta::platform::Child::spawn(exe.string(), {});
        ASSERT_TRUE(spawned.has_value()) << spawned.error();
        first.emplace(std::move(*spawned));
    }
    const auto first_ended = [&] {
        auto status = first->try_wait();
        return !status || status->has_value();
    };
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready) || first_ended(); }, 60));
    ASSERT_TRUE(fs::exists(ready)) << "the first start ended early";

    // The second: it would close its window at once, should it ever open one.
    auto second_script = dir.write("second.txt", "close\n");
    {
        corvanta::testing::ScopedEnv script_env("CORVANTA_WV2_STANDIN_SCRIPT", second_script.string());
        corvanta::testing::ScopedEnv log_env("CORVANTA_WV2_STANDIN_LOG", second_log.string());
        auto second = corvanta::platform::run_captured(exe.string(), {});
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(second->exit_code, 0u);
        EXPECT_EQ(second->stderr_bytes, "");
        EXPECT_TRUE(second->stdout_bytes.starts_with("Corvanta is already running; brought its window to the front"))
            << second->stdout_bytes;
    }
    // It handed over before loading the web view.
    EXPECT_FALSE(fs::exists(second_log)) << corvanta::testing::read_file(second_log);
    EXPECT_FALSE(first_ended()) << "the first start ended with the second";

    dir.write("second-done", "");
    ASSERT_TRUE(wait_until(first_ended, 60)) << "the first start did not end";
    auto status = first->try_wait();
    ASSERT_TRUE(status && status->has_value());
    EXPECT_EQ(**status, 0u);

    ProgramRun run;
    run.records = read_records(first_log);
    expect_sound(run);
    expect_everything_released(run);
    const auto states = run.all("window-state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].at("iconic"), true) << states[0].dump();
    EXPECT_EQ(states[1].at("iconic"), false) << states[1].dump();
    EXPECT_EQ(states[1].at("visible"), true) << states[1].dump();
    EXPECT_EQ(states[1].at("foreground"), true) << states[1].dump();
}

TEST(WebView2Backend, StartUpFailuresEndWithStatus101) {
    const std::string hresult = "0x80070005";
    const struct {
        std::string point;
        std::string reason;  // after "Failed to setup app: "
    } cases[] = {
        {"create-environment", "the WebView2 runtime could not be started: "},
        {"environment", "the WebView2 environment could not be created: "},
        {"create-controller", "the web view of window main could not be created: "},
        {"controller", "the web view of window main could not be created: "},
        {"navigate", "window main could not load " + dashboard_page() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        const auto run = run_program("corvanta", "fail " + c.point + " " + hresult + "\nclose\n");
        EXPECT_EQ(run.output.exit_code, 101u);
        const std::string expected = "corvanta: fatal error: Failed to setup app: " + c.reason;
        EXPECT_TRUE(run.output.stderr_bytes.starts_with(expected)) << run.output.stderr_bytes;
        EXPECT_NE(run.output.stderr_bytes.find("(HRESULT " + hresult + ")"), std::string::npos) << run.output.stderr_bytes;
        EXPECT_TRUE(run.all("step").empty()) << "steps ran without a web view";
        expect_sound(run);
        expect_everything_released(run);
    }
}

}  // namespace

// The options as the web view applies them: the page's part served to it as print-options.json, the
// printer's part in the print settings Print gets. Enum values are WebView2's: orientation 0 portrait
// 1 landscape; media size 1 custom; duplex 1 one-sided 2 long edge 3 short edge; colour 1 colour 2 grey.
TEST(WebView2Backend, WebViewPrintAppliesOptionsOnThePageAndInThePrintSettings) {
    const struct {
        std::string name;
        json options;
        std::string page_says;  // what the page posts once drawn; empty: ready, portrait
        json page_options;      // print-options.json as served
        json settings;          // settings Print must get (beside printer, copies, margins)
        std::vector<std::string> unset;  // settings Print must not get
    } cases[] = {
        {"none", nullptr, "", json::object(), {{"Orientation", 0}}, {"MediaSize", "PageWidth", "PageHeight", "Duplex", "ColorMode"}},
        {"empty", json::object(), "", json::object(), {{"Orientation", 0}}, {"MediaSize", "Duplex", "ColorMode"}},
        // Without an orientation the sheets turn with the first printed page.
        {"first page landscape", nullptr, R"({"ready": true, "pages": 2, "landscape": true})", json::object(), {{"Orientation", 1}}, {}},
        {"orientation over the page", {{"orientation", "portrait"}}, R"({"ready": true, "pages": 1, "landscape": true})",
         {{"orientation", "portrait"}}, {{"Orientation", 0}}, {}},
        {"label at actual size",
         {{"paper", {{"widthMm", 101.6}, {"heightMm", 152.4}}}, {"orientation", "landscape"}, {"fit", "actual"}, {"pages", "2-3, 5-"}},
         "",
         {{"pages", "2-3,5-"}, {"fit", "actual"}, {"orientation", "landscape"}, {"paper", {{"widthMm", 101.6}, {"heightMm", 152.4}}}},
         {{"Orientation", 1}, {"MediaSize", 1}, {"PageWidth", 4.0}, {"PageHeight", 6.0}},
         {"Duplex", "ColorMode"}},
        // A paper given wider than tall is the same paper: its short side is the width.
        {"paper given landscape", {{"paper", {{"widthMm", 254}, {"heightMm", 127}}}}, "",
         {{"paper", {{"widthMm", 254}, {"heightMm", 127}}}}, {{"Orientation", 0}, {"MediaSize", 1}, {"PageWidth", 5.0}, {"PageHeight", 10.0}}, {}},
        {"duplex long, monochrome", {{"duplex", "long-edge"}, {"color", "monochrome"}}, "", json::object(),
         {{"Duplex", 2}, {"ColorMode", 2}}, {"MediaSize"}},
        {"duplex short, colour", {{"duplex", "short-edge"}, {"color", "color"}, {"fit", "fit"}}, "", {{"fit", "fit"}},
         {{"Duplex", 3}, {"ColorMode", 1}}, {}},
        {"one-sided", {{"duplex", "one-sided"}, {"fit", "shrink"}}, "", {{"fit", "shrink"}}, {{"Duplex", 1}}, {"ColorMode"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string switches = c.page_says.empty() ? "" : "print-page-message " + c.page_says + "\n";
        const auto printed = run_web_view_print(switches, {{"Office", 2, c.options}});
        const auto& run = printed.run;
        const auto answers = answers_of_sound_run(run);
        ASSERT_TRUE(answers.contains("p/1"));
        EXPECT_EQ(answers.at("p/1"), json({true, "printed"}));

        std::vector<json> served;
        for (const auto& response : run.all("response"))
            if (response.at("uri").get<std::string>().ends_with("/print-options.json")) served.push_back(response);
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0].at("status"), 200);
        EXPECT_EQ(served[0].at("headers"), "Content-Type: application/json");
        EXPECT_EQ(json::parse(served[0].at("body").get<std::string>()), c.page_options);

        const auto prints = run.all("call", "ICoreWebView2_16::Print");
        ASSERT_EQ(prints.size(), 1u);
        const auto& settings = prints[0].at("settings");
        EXPECT_EQ(settings.at("PrinterName"), "Office");
        EXPECT_EQ(settings.at("Copies"), 2);
        for (const auto& [name, value] : c.settings.items()) {
            ASSERT_TRUE(settings.contains(name)) << name << " not set: " << settings.dump();
            if (value.is_number_float()) {
                EXPECT_NEAR(settings.at(name).get<double>(), value.get<double>(), 1e-9) << name;
            } else {
                EXPECT_EQ(settings.at(name), value) << name;
            }
        }
        for (const auto& name : c.unset) EXPECT_FALSE(settings.contains(name)) << name << ": " << settings.dump();
    }
}

// An option the web view cannot apply is never left out: "not available" before anything prints, and
// a page range the page finds no page in is the page's own words.
TEST(WebView2Backend, WebViewPrintRefusesWhatItCannotApply) {
    const struct {
        std::string name;
        std::string switches;
        json options;
        std::string answer;
        bool view;  // whether a print view was made
    } cases[] = {
        {"tray", "", {{"tray", "Tray 2"}, {"duplex", "long-edge"}},
         "Web view print is not available: the web view cannot choose a paper tray (tray Tray 2)", false},
        // A named paper whose size the printer did not give: the page could not lay it out.
        {"paper without a size", "", {{"paper", "A4"}},
         "Web view print is not available: the size of paper A4 is not known, so the web view cannot lay pages out on it", false},
        {"no PrintSettings2, duplex and colour", "print-settings-v1\n", {{"duplex", "short-edge"}, {"color", "color"}, {"fit", "fit"}},
         "Web view print is not available: this WebView2 runtime cannot set duplex, color (ICoreWebView2PrintSettings2 is missing)", true},
        {"no PrintSettings2, no options", "print-settings-v1\n", nullptr,
         "Web view print is not available: this WebView2 runtime cannot print silently (version 1.0.1518 or later is needed)", true},
        // The page tells the count; the answer is worded as on every print system.
        {"a range that selects no page", R"(print-page-message {"noPages": 3})" "\n", {{"pages", "5-"}},
         "Invalid print option pages: the document has 3 pages; 5- selects none", true},
        {"a bad option", "", {{"fit", "stretch"}}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto printed = run_web_view_print(c.switches, {{"Office", 1, c.options}});
        const auto& run = printed.run;
        const auto answers = answers_of_sound_run(run);
        ASSERT_TRUE(answers.contains("p/1"));
        EXPECT_EQ(answers.at("p/1").at(0), false);
        const std::string text = answers.at("p/1").at(1);
        if (c.answer.empty()) {
            EXPECT_TRUE(text.starts_with("Invalid print option fit: ")) << text;
        } else {
            EXPECT_EQ(text, c.answer);
        }
        EXPECT_TRUE(run.all("call", "ICoreWebView2_16::Print").empty());
        // The window's two controllers, and the print view's when one was made.
        EXPECT_EQ(run.all("call", "ICoreWebView2Environment::CreateCoreWebView2Controller").size(), c.view ? 3u : 2u);
    }
}
