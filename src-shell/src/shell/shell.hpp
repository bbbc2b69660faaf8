// The webview shell, backend-neutral: the application builder, plug-ins, the command handler hook,
// the event loop, windows built from the application context, the page bridge and the one way
// back to the event-loop thread. Backends (gtk_*.cpp on Linux, wv2_*.cpp on Windows) implement
// the `Backend` interface at the end of this file; everything else here is shared code.
//
// Threads: everything in this file runs on the main (event-loop) thread except post_to_main(),
// async_runtime() and Responder answers, which any thread may use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/admission.hpp"
#include "core/async_runtime.hpp"
#include "core/command_call.hpp"
#include "core/dispatch.hpp"
#include "core/result.hpp"
#include "shell/app_context.hpp"

namespace corvanta::shell {

using Task = std::move_only_function<void()>;

// The only way for another thread to reach the window: runs `task` on the event-loop thread.
// Returns false when there is no running loop (before it started or after it ended); the task is
// then destroyed on the calling thread without running. Defined by the backend.
bool post_to_main(Task task);

// True on the thread that runs the event loop (the one App::run was called on).
bool on_main_thread();

// The shell's async run time for detached tasks (print commands). Created on first use and never
// destroyed: tasks still running when the process ends are lost without an answer, as intended,
// instead of holding the exit until a print has finished.
AsyncRuntime& async_runtime();

// The web engine and its version: "WebKitGTK 2.44.0", "WebView2 120.0.2210.91", or the engine's
// name with the reason its version is unknown. Needs no window. Defined by the backend.
std::string web_engine_description();

class App;

// A plug-in command: answers `call` exactly once. Runs on the event-loop thread after admission.
using PluginCommand = std::function<void(CommandCall& call, const Caller& caller, App& app)>;

struct Plugin {
    std::string name;  // "opener": its commands are called as "plugin:opener|{command}"
    // Scripts added to the main frame of every page after the bridge (never to inner frames).
    std::vector<std::string> init_scripts;
    std::map<std::string, PluginCommand, std::less<>> commands;
};

// The opener plug-in: "plugin:opener|open_url" {url} (only addresses in the context's opener
// scope), "plugin:opener|reveal_item_in_dir" {path}, "plugin:opener|open_path" {path} (exists, but
// the permissions grant it to nobody). With `intercept_links`, its script hands new-window link
// clicks to open_url instead of navigating.
Plugin opener_plugin(bool intercept_links);

// Receives one command call; answers it and returns true for a recognised name, returns false and
// leaves the call untouched otherwise (see dispatch.hpp).
using corvanta::CommandHandler;

enum class RunEvent { Ready, ExitRequested, Exit };
using EventHandler = std::function<void(RunEvent)>;

class Backend;

// The two pages a window can be told to show.
enum class PageKind { Dashboard, Agent };

class Builder {
public:
    // The shell's defaults: the built-in plug-ins and a command handler that recognises nothing.
    Builder();
    Builder(Builder&&) noexcept;
    ~Builder();

    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(CommandHandler handler);

    // Sets up the toolkit and the plug-ins; no window exists yet. The error is the backend's
    // description (no display, the web engine could not start).
    // The application has a fixed address (backends keep a reference to it).
    Result<std::unique_ptr<App>> build(AppContext context) &&;

private:
    std::vector<Plugin> plugins_;
    CommandHandler handler_;
};

class App {
public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // Records the calling thread as the main thread and runs the event loop on it. When the loop
    // is ready the windows marked for creation are created in configuration order, then `events`
    // sees Ready. Returns the exit status (0 after the last window closed), or the error that
    // made window creation fail inside the loop (which ends the loop).
    Result<int> run(EventHandler events);

    const AppContext& context() const;

    // Used by backends: a page call as the bridge received it, with the caller the bridge
    // established. Admission, then plug-ins or the command handler; answered exactly once.
    void deliver(CommandCall call, const Caller& caller);
    // Scripts for the main frame of every page, in order (the plug-ins' scripts).
    std::vector<std::string> plugin_init_scripts() const;

    // Window operations for plug-ins; errors name the missing window.
    Result<std::string> window_title(std::string_view label);
    // Shows the window (restored if minimised) and brings it to the front, as when another start
    // of the program hands over to this one.
    Result<void> present_window(std::string_view label);
    // Shows the dashboard or the print agent page in the window labelled `label`, as the window's
    // "Go" menu does: without loading it again, since each page of a window keeps its own web view
    // and the hidden ones keep running.
    Result<void> show_page(std::string_view label, PageKind page);

private:
    friend class Builder;
    App(AppContext context, std::vector<Plugin> plugins, CommandHandler handler);

    AppContext context_;
    std::vector<Plugin> plugins_;
    Dispatcher dispatcher_;
    std::unique_ptr<Backend> backend_;
};

// ---- Bridge wire format, shared by the backends ----
//
// A page's call reaches native code as one JSON text:
//   {"cmd": NAME, "args": VALUE}      a JSON payload (VALUE defaults to {})
//   {"cmd": NAME, "bytes": BASE64}    a raw-bytes payload (a Uint8Array or ArrayBuffer in the page)
// and is answered with one JSON text, "[true, VALUE]" to resolve or "[false, VALUE]" to reject;
// the page's promise settles with VALUE itself.
struct BridgeMessage {
    std::string command;
    Payload payload;
};
// What one message may weigh and hold. A 64 MiB raw print or a PDF of well over 100 MiB fits as
// base64; no command's arguments come near 64 levels or 100,000 values, and anything beyond
// would only cost memory or stack before it is refused anyway.
inline constexpr std::size_t kMaxBridgeMessageBytes = std::size_t{256} * 1024 * 1024;
inline constexpr int kMaxBridgeDepth = 64;
inline constexpr std::uint64_t kMaxBridgeValues = 100000;
// The error is a description of the fault: "The bridge message is larger than 256 MiB", "The
// bridge message cannot be read: {reason}" (not JSON; "nesting too deep at byte {n}", "too many
// values at byte {n}"), "The bridge message is not a JSON object", no "cmd".
Result<BridgeMessage> parse_bridge_message(std::string_view text);
std::string answer_envelope(bool resolved, std::string_view json_value);

// Developer tools and the web engine's own context menu: on in Debug builds only, so that an
// operator of a Release build cannot inspect or alter the agent page or reach "Reload", "Inspect"
// or "View source" by a right click.
#ifdef NDEBUG
inline constexpr bool kDeveloperTools = false;
#else
inline constexpr bool kDeveloperTools = true;
#endif

// How long a window waits before it loads its page again after its web content process ended:
// at once, unless the previous end was less than kReloadPause ago; then kReloadPause, so that a
// page that brings its process down on every load does not keep the machine busy.
inline constexpr std::chrono::milliseconds kReloadPause{10000};
std::chrono::milliseconds reload_delay(std::optional<std::chrono::steady_clock::time_point> previous_end,
                                       std::chrono::steady_clock::time_point now);

// ---- The local origin ----
// The key of the embedded file that `address` names ("/index.html" for the origin's root), or
// nothing when `address` is not on `local_origin`. Query and fragment are not part of the key.
std::optional<std::string> local_file_key(std::string_view address, std::string_view local_origin);

// What the local origin answers to one request: the embedded file (200), or a refusal in plain
// text: 403 "Forbidden" for a request another origin made, 404 "Not Found" for a name no file has.
struct LocalAnswer {
    const EmbeddedFile* file = nullptr;
    int status = 200;
    std::string_view reason = "OK";
    std::string_view content_type;
    std::string_view body;  // the file's bytes or the refusal's text; static, never freed
};

// The one decision for both backends. Only our own pages may read these files: a page of another
// origin that fetches them sends its Origin header (`origin_header`; navigations and plain
// subresource loads carry none). Nothing when `address` is not on the local origin at all.
std::optional<LocalAnswer> answer_local_request(const AppContext& context, std::string_view address,
                                                std::optional<std::string_view> origin_header);

// ---- What a backend implements (gtk_app.cpp, wv2_app.cpp) ----
class Backend {
public:
    virtual ~Backend() = default;
    // Runs the loop on the calling thread until the application ends. `ready` runs once inside the
    // loop; if it fails the loop ends and its error is returned.
    virtual Result<int> run_loop(std::function<Result<void>()> ready) = 0;
    // Creates one window with its web view, bridge, plug-in scripts and local-origin handler, and
    // starts loading its address. Main thread, inside the loop.
    virtual Result<void> create_window(const WindowConfig& config) = 0;
    // The title of the window labelled `label`; nothing when there is no such window.
    virtual std::optional<std::string> window_title(std::string_view label) = 0;
    // Shows, restores and raises the window labelled `label`; false when there is no such window.
    virtual bool present_window(std::string_view label) = 0;
    // Brings the web view of page `url` of window `label` to the front, creating it when it does
    // not exist yet; false when there is no such window.
    virtual bool show_page(std::string_view label, std::string_view url) = 0;
};

// Creates the toolkit side for `app` (called by Builder::build on the main thread). The backend
// keeps `app` to deliver calls; `app` owns the backend and outlives it.
Result<std::unique_ptr<Backend>> create_backend(App& app);

}  // namespace corvanta::shell
