// The bridge of a WebKitGTK page view and the corvanta:// local origin.
//
// Bridge security. WebKitGTK shows a script message handler to every frame of a page, cross-origin
// iframes included, and the web view's URI only says what the main frame shows (and changes at
// commit, not when a document's scripts run). So the handler is registered in an isolated script
// world whose script is injected into the top frame only: page scripts (and frames) cannot reach
// it, and it adds the origin of the document it lives in to every call. The page's world talks to
// it through DOM events on its own document, which other-origin frames cannot touch.
#include <libsoup/soup.h>

#include "shell/gtk_backend.hpp"
#include "shell/scripts.hpp"

namespace corvanta::shell::gtk {
namespace {

// A reply to one page call. WebKit objects belong to the main thread: the reply is used and
// released there. Should it be destroyed elsewhere (a post refused because the loop has ended and
// the process is exiting), it is deliberately leaked rather than touched from a foreign thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(ref_of(context)) {}
    PendingReply(PendingReply&&) noexcept = default;
    PendingReply& operator=(PendingReply&&) = delete;
    ~PendingReply() {
        if (on_main_thread()) return;
        // Leaked on purpose.
        static_cast<void>(reply_.release());
        static_cast<void>(context_.release());
    }

    // The page may have navigated or closed: WebKit then drops the answer.
    void send(const std::string& envelope) {
        if (!reply_) return;
        GRef<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

private:
    ReplyRef reply_;
    GRef<JSCContext> context_;
};

}  // namespace

// The bridge script for the top frame's isolated world: the only code that can reach the message
// handler. It forwards calls from the page's world and answers back through DOM events.
const char* const kIsolatedBridge = R"JS((function () {
  if (window.top !== window) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanta;
  if (!handler) return;
  function answer(text) { document.dispatchEvent(new CustomEvent('corvanta:answer', { detail: text })); }
  document.addEventListener('corvanta:call', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var newline = detail.indexOf('\n');
    if (newline < 0) return;
    var id = detail.slice(0, newline);
    // The origin of the document this world belongs to; custom schemes report "null" in WebKit.
    var origin = location.origin;
    if (location.protocol === 'corvanta:') origin = 'corvanta://' + location.host;
    handler.postMessage([origin, detail.slice(newline + 1)]).then(function (envelope) {
      answer(id + '\n' + envelope);
    }, function (error) {
      answer(id + '\n!' + (error && error.message !== undefined ? error.message : String(error)));
    });
  });
})();
)JS";

// The page world's end of that channel, substituted into the shared page bridge script.
const char* const kPageTransport = R"JS((function () {
  var pending = new Map(), next = 1, dispatch = document.dispatchEvent.bind(document), Event = CustomEvent;
  document.addEventListener('corvanta:answer', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var newline = detail.indexOf('\n');
    var id = Number(detail.slice(0, newline));
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var body = detail.slice(newline + 1);
    if (body.charAt(0) === '!') call.reject(new Error(body.slice(1))); else call.resolve(body);
  });
  return function (text) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new Event('corvanta:call', { detail: id + '\n' + text }));
    });
  };
})())JS";

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer raw) {
    auto* page = static_cast<PageView*>(raw);
    PendingReply pending(reply, jsc_value_get_context(value));
    std::string origin, text;
    if (jsc_value_is_array(value)) {
        GRef<JSCValue> first(jsc_value_object_get_property_at_index(value, 0));
        GRef<JSCValue> second(jsc_value_object_get_property_at_index(value, 1));
        if (jsc_value_is_string(first.get()) && jsc_value_is_string(second.get())) {
            origin = GText(jsc_value_to_string(first.get())).get();
            text = GText(jsc_value_to_string(second.get())).get();
        }
    }
    auto message = parse_bridge_message(text);
    if (!message) {
        pending.send(answer_envelope(false, nlohmann::json(message.error()).dump()));
        return TRUE;
    }
    // The sink may run on a worker thread (print tasks): the reply then travels through the
    // one post function and is used on the main thread.
    auto holder = std::make_shared<std::optional<PendingReply>>(std::move(pending));
    CommandCall call;
    call.command = std::move(message->command);
    call.payload = std::move(message->payload);
    call.responder = Responder([holder](bool resolved, std::string json_text) {
        if (!holder->has_value()) return;
        PendingReply reply = std::move(**holder);
        holder->reset();
        auto envelope = answer_envelope(resolved, json_text);
        if (on_main_thread()) return reply.send(envelope);
        post_to_main([reply = std::move(reply), envelope = std::move(envelope)]() mutable { reply.send(envelope); });
    });
    // Every page of the window calls as the window: the admission rule decides by origin.
    page->window->backend->app_.deliver(std::move(call), Caller{page->window->label, origin});
    return TRUE;
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer raw) {
    auto* self = static_cast<GtkBackend*>(raw);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::string_view> origin;
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
    }
    // The scheme's requests all come here; one for another host of the scheme is refused like a
    // request from another origin.
    static constexpr std::string_view kForbidden = "Forbidden";
    const LocalAnswer answer = answer_local_request(self->app_.context(), uri ? uri : "", origin)
                                   .value_or(LocalAnswer{nullptr, 403, kForbidden, "text/plain; charset=utf-8", kForbidden});
    // The bytes are static (embedded in the executable), so the stream borrows them.
    GRef<GInputStream> stream(g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(answer.content_type).c_str());
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), std::string(answer.reason).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace corvanta::shell::gtk
