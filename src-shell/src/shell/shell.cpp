// The shared half of the shell: builder, application, plug-in routing, the opener plug-in and the
// bridge's wire format. Nothing here touches a toolkit; the backend does that.
#include "shell/shell.hpp"

#include <atomic>
#include <thread>

#include "core/base64.hpp"
#include "core/command_args.hpp"
#include "core/json_stream.hpp"
#include "platform/opener.hpp"
#include "shell/scripts.hpp"

namespace corvanta::shell {
namespace {

// A default-constructed thread id matches no thread, so on_main_thread() answers false on every
// thread until App::run stores the loop thread's id here.
std::atomic<std::thread::id> g_main_thread{};

constexpr std::string_view kOpener = "opener";
constexpr std::string_view kWindow = "window";

// Argument decoding for plug-in commands, with the same texts as the program's own commands.
Result<std::string> text_arg(const CommandCall& call, std::string_view key) {
    // Plug-in commands take the same argument decoding as the program's own commands, so a missing
    // or non-text key is refused with the same error text.
    return decode_text_arg(call.payload, call.command, key);
}

// The Builder constructor installs this plug-in first. Routing stops at the first plug-in whose
// name matches, so a later plug-in also named "window" is never reached.
Plugin window_plugin() {
    Plugin plugin;
    plugin.name = std::string(kWindow);
    plugin.commands["title"] = [](CommandCall& call, const Caller& caller, App& app) {
        auto title = app.window_title(caller.window_label);
        if (!title) return call.responder.reject_text(title.error());
        call.responder.resolve_text(*title);
    };
    return plugin;
}

}  // namespace

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

// The function-local static is initialised once even when several threads call at once; the object
// is leaked on purpose so that it is never destroyed at exit.
AsyncRuntime& async_runtime() {
    // Deliberately never destroyed; see the header.
    static AsyncRuntime* runtime = new AsyncRuntime();
    return *runtime;
}

Plugin opener_plugin(bool intercept_links) {
    Plugin plugin;
    plugin.name = std::string(kOpener);
    // Without interception the plug-in adds no script, and its commands stay callable.
    if (intercept_links) plugin.init_scripts.emplace_back(link_interception_script());
    plugin.commands["open_url"] = [](CommandCall& call, const Caller&, App& app) {
        auto url = text_arg(call, "url");
        if (!url) return call.responder.reject_text(url.error());
        bool in_scope = false;
        // A URL is in scope when any pattern matches it; the `||` skips glob_match once one has
        // matched. An empty opener_scope refuses every URL.
        for (const auto& pattern : app.context().opener_scope) in_scope = in_scope || glob_match(pattern, *url);
        if (!in_scope) return call.responder.reject_text("Not allowed to open url " + *url);
        if (auto opened = platform::open_address(*url); !opened) return call.responder.reject_text(opened.error());
        call.responder.resolve_json("null");
    };
    // Present so the grant has something to withhold: no page is granted it.
    plugin.commands["open_path"] = [](CommandCall& call, const Caller&, App&) {
        // No scope check here: any refusal of this command rests on admission, which runs before a
        // plug-in command.
        auto path = text_arg(call, "path");
        if (!path) return call.responder.reject_text(path.error());
        if (auto opened = platform::open_address(*path); !opened) return call.responder.reject_text(opened.error());
        call.responder.resolve_json("null");
    };
    plugin.commands["reveal_item_in_dir"] = [](CommandCall& call, const Caller&, App&) {
        auto path = text_arg(call, "path");
        if (!path) return call.responder.reject_text(path.error());
        if (auto shown = platform::reveal_in_folder(*path); !shown) return call.responder.reject_text(shown.error());
        call.responder.resolve_json("null");
    };
    return plugin;
}

// ---- Builder ----

Builder::Builder() { plugins_.push_back(window_plugin()); }
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

// The rvalue qualifier marks the builder as spent, since its plug-ins and handler are moved out.
// App is built with new because its constructor is private, and it exists before create_backend so
// the backend can keep a reference to a fixed address. If the backend fails, the App is destroyed
// with no backend.
Result<std::unique_ptr<App>> Builder::build(AppContext context) && {
    std::unique_ptr<App> app(new App(std::move(context), std::move(plugins_), std::move(handler_)));
    auto backend = create_backend(*app);
    if (!backend) return fail(backend.error());
    app->backend_ = std::move(*backend);
    return app;
}

// ---- App ----

App::App(AppContext context, std::vector<Plugin> plugins, CommandHandler handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      dispatcher_(handler ? std::move(handler) : CommandHandler([](CommandCall&) { return false; }),
                  context_.admission,
                  [this](CommandCall& call, const Caller& caller) {
                      // "plugin:{plugin}|{command}"
                      const std::string_view name = std::string_view(call.command).substr(kPluginPrefix.size());
                      // The name after the prefix is split at the first bar. For example,
                      // "plugin:opener|open_url" gives plugin "opener" and command "open_url".
                      // This lambda relies on plugins_ and context_ being initialised before
                      // dispatcher_, which their declaration order in App ensures.
                      const auto bar = name.find('|');
                      if (bar == std::string_view::npos) return false;
                      for (auto& plugin : plugins_) {
                          if (plugin.name != name.substr(0, bar)) continue;
                          const auto command = plugin.commands.find(name.substr(bar + 1));
                          // An unknown command in the first plug-in with a matching name is not
                          // looked up in any later plug-in of the same name.
                          if (command == plugin.commands.end()) return false;
                          command->second(call, caller, *this);
                          return true;
                      }
                      return false;
                  }) {}

App::~App() = default;

const AppContext& App::context() const { return context_; }

Result<int> App::run(EventHandler events) {
    // The id is stored before the loop starts, so on_main_thread() already holds inside the ready
    // callback and in every task the loop runs.
    g_main_thread.store(std::this_thread::get_id());
    auto status = backend_->run_loop([this, &events]() -> Result<void> {
        for (const auto& window : context_.windows) {
            if (!window.create_at_start) continue;
            // Windows are created in configuration order, and the first failure stops the rest.
            // Its error ends the loop and becomes run's result.
            if (auto created = backend_->create_window(window); !created) return created;
        }
        // Ready is sent only after every create_at_start window exists.
        if (events) events(RunEvent::Ready);
        return {};
    });
    // Exit is sent however the loop ended, including when window creation failed.
    if (events) events(RunEvent::Exit);
    return status;
}

void App::deliver(CommandCall call, const Caller& caller) { dispatcher_.dispatch(std::move(call), caller); }

std::vector<std::string> App::plugin_init_scripts() const {
    std::vector<std::string> scripts;
    // Scripts keep plug-in order, and within each plug-in their own order.
    for (const auto& plugin : plugins_) scripts.insert(scripts.end(), plugin.init_scripts.begin(), plugin.init_scripts.end());
    return scripts;
}

Result<void> App::present_window(std::string_view label) {
    if (!backend_->present_window(label)) return fail("There is no window labelled " + std::string(label));
    return {};
}

Result<void> App::show_page(std::string_view label, PageKind page) {
    const std::string url = page == PageKind::Agent ? agent_page_url(context_) : context_.dashboard_url;
    // An empty page address is reported the same way as a missing window.
    if (url.empty() || !backend_->show_page(label, url)) return fail("There is no window labelled " + std::string(label));
    return {};
}

Result<std::string> App::window_title(std::string_view label) {
    auto title = backend_->window_title(label);
    if (!title) return fail("There is no window labelled " + std::string(label));
    return std::move(*title);
}

std::chrono::milliseconds reload_delay(std::optional<std::chrono::steady_clock::time_point> previous_end,
                                       std::chrono::steady_clock::time_point now) {
    // The wait is the full pause, not what remains of it. With kReloadPause at 10 s, an end 3 s
    // after the previous one waits 10 s; an end 12 s after it, or a first end, reloads at once.
    if (previous_end && now - *previous_end < kReloadPause) return kReloadPause;
    return std::chrono::milliseconds(0);
}

// ---- Wire format ----

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
    // The size is checked before parsing, so an oversized text is never parsed.
    if (text.size() > kMaxBridgeMessageBytes) return fail(std::string("The bridge message is larger than 256 MiB"));
    auto parsed = parse_json_text(text, JsonLimits{kMaxBridgeDepth, kMaxBridgeValues});
    if (!parsed) return fail("The bridge message cannot be read: " + parsed.error());
    auto& message = *parsed;
    if (!message.is_object()) return fail("The bridge message is not a JSON object");
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return fail("The bridge message names no command");
    BridgeMessage out;
    out.command = cmd->get<std::string>();
    // When both "bytes" and "args" are present, "bytes" wins and "args" is ignored.
    if (const auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_string()) return fail("The bridge message's bytes are not base64 text");
        auto decoded = base64::decode(bytes->get_ref<const std::string&>());
        if (!decoded) return fail("The bridge message's bytes are not base64 text: " + decoded.error());
        out.payload = BytesPayload{std::move(*decoded)};
    } else if (const auto args = message.find("args"); args != message.end()) {
        out.payload = std::move(*args);
    } else {
        // With neither key the payload is {}, which is what the page's script sends for undefined
        // arguments.
        out.payload = nlohmann::json::object();
    }
    return out;
}

// json_value is inserted as it stands and must already be JSON text. For example, (true, "null")
// gives "[true,null]". The 8 reserved bytes cover "[false," plus "]".
std::string answer_envelope(bool resolved, std::string_view json_value) {
    std::string out;
    out.reserve(json_value.size() + 8);
    out += resolved ? "[true," : "[false,";
    out += json_value;
    out += ']';
    return out;
}

std::optional<std::string> local_file_key(std::string_view address, std::string_view local_origin) {
    const auto origin = parse_origin(address);
    // Two texts whose origins cannot be parsed do not count as a match.
    if (!origin || origin != parse_origin(local_origin)) return std::nullopt;
    const auto authority = address.find("//");
    if (authority == std::string_view::npos) return std::nullopt;
    auto rest = address.substr(authority + 2);
    const auto path_start = rest.find_first_of("/?#");
    std::string_view path = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    return local_file_key_of_path(path);
}

std::optional<LocalAnswer> answer_local_request(const AppContext& context, std::string_view address,
                                                std::optional<std::string_view> origin_header) {
    const auto key = local_file_key(address, context.local_origin);
    if (!key) return std::nullopt;
    static constexpr std::string_view kForbidden = "Forbidden", kNotFound = "Not Found", kText = "text/plain; charset=utf-8";
    // The origin is checked only when a header is present. Requests without one, such as
    // navigations, pass to the file lookup.
    if (origin_header && parse_origin(*origin_header) != parse_origin(context.local_origin)) {
        // Every view in a refusal points at string literals, so the answer stays valid after this
        // call returns.
        return LocalAnswer{nullptr, 403, kForbidden, kText, kForbidden};
    }
    const EmbeddedFile* file = context.find_file(*key);
    if (!file) return LocalAnswer{nullptr, 404, kNotFound, kText, kNotFound};
    // The body is a view over the embedded file's bytes, not a copy, and stays valid only as long
    // as the file.
    const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    return LocalAnswer{file, 200, "OK", file->mime_type, bytes};
}

}  // namespace corvanta::shell
