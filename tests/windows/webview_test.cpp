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
// stand-in's steps.
ProgramRun run_program(const std::string& program, const std::string& script) {
    corvanta::testing::TempDir dir;
    const auto exe = install_program(dir, program);
    const auto script_file = dir.write("steps.txt", script);
    const auto log_file = dir.path() / "calls.jsonl";
    corvanta::testing::ScopedEnv script_env("CORVANTA_WV2_STANDIN_SCRIPT", script_file.string());
    corvanta::testing::ScopedEnv log_env("CORVANTA_WV2_STANDIN_LOG", log_file.string());
    ProgramRun run;
    auto output = corvanta::platform::run_captured(exe.string(), {});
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

TEST(WebView2Backend, SetsUpTheWebViewBeforeLoadingTheDashboardAndExitsZeroWhenClosed) {
    const auto run = run_program("corvanta", "new-window https://example.com/popup\nclose\n");
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    EXPECT_EQ(run.output.stderr_bytes, "");
    expect_sound(run);
    expect_everything_released(run);

    const auto navigations = run.all("call", "ICoreWebView2::Navigate");
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_EQ(navigations[0].at("uri"), dashboard_page());
    // The bridge script and the local origin's handler must be in place before the first document.
    const auto navigate = run.first("call", "ICoreWebView2::Navigate");
    for (const char* before : {"ICoreWebView2::AddScriptToExecuteOnDocumentCreated", "ICoreWebView2::add_WebMessageReceived",
                               "ICoreWebView2::add_ContentLoading", "ICoreWebView2::add_WebResourceRequested",
                               "ICoreWebView2::AddWebResourceRequestedFilter"})
        EXPECT_LT(run.first("call", before), navigate) << before;
    const auto filters = run.all("call", "ICoreWebView2::AddWebResourceRequestedFilter");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].at("uri"), context().local_origin + "/*");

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

    EXPECT_EQ(run.all("call", "ICoreWebView2Controller::Close").size(), 1u);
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

    // The first response is the dashboard's own navigation.
    auto responses = run.all("response");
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
    EXPECT_EQ(run.output.exit_code, 0u) << run.output.stderr_bytes;
    expect_sound(run);
    expect_everything_released(run);

    const auto answers = answers_by_call(run);
    std::set<std::string> keys;
    for (const auto& [key, envelope] : answers) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"a/1", "b/1", "b/2"}));
    if (answers.contains("b/1")) {
        EXPECT_EQ(answers.at("b/1"), json({true, "slept"}));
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
