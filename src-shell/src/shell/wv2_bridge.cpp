// Page messages, page scripts and local-origin keys of the WebView2 backend (see wv2_bridge.hpp).
#include "shell/wv2_bridge.hpp"

#include <nlohmann/json.hpp>

#include "core/admission.hpp"
#include "core/json_stream.hpp"
#include "shell/app_context.hpp"
#include "shell/scripts.hpp"
#include "shell/shell.hpp"

namespace corvanta::shell::wv2 {

namespace {
// Our transport's keys are 32 hexadecimal digits; anything much longer is not one of them.
constexpr std::size_t kMaxDocumentKey = 64;
}  // namespace

Result<PageMessage> parse_page_message(std::string_view json_text) {
    // Read within the bridge's limits: a page may post anything here, a 100,000-deep array too.
    const auto parsed = parse_json_text(json_text, JsonLimits{kMaxBridgeDepth, kMaxBridgeValues});
    if (!parsed) return fail("the page's message is not JSON");
    const nlohmann::json& json = *parsed;
    if (!json.is_object()) return fail("the page's message is not a JSON object");
    const auto document = json.find("doc");
    if (document == json.end() || !document->is_string() || document->get_ref<const std::string&>().empty() ||
        document->get_ref<const std::string&>().size() > kMaxDocumentKey)
        return fail("the page's message has no document key");
    const auto id = json.find("id");
    if (id == json.end() || !id->is_number_unsigned()) return fail("the page's message has no call number");
    const auto call = json.find("call");
    if (call == json.end() || !call->is_string()) return fail("the page's message has no call text");
    return PageMessage{document->get<std::string>(), id->get<std::uint64_t>(), call->get<std::string>()};
}

std::string answer_message(std::string_view document, std::uint64_t id, std::string_view envelope) {
    return nlohmann::json{{"doc", document}, {"id", id}, {"envelope", envelope}}.dump();
}

namespace {

// The transport that page_bridge_script() expects: a function from the call's text to a promise of
// the answer envelope's text. Its state lives in this closure, out of the page's reach; what it
// uses of the page's built-ins is taken before any page script runs.
constexpr std::string_view kTransport = R"JS((function () {
  var webview = window.chrome && window.chrome.webview;
  var stringify = JSON.stringify, PromiseType = Promise;
  var pending = Object.create(null), nextId = 1;
  // This document's key: answers posted while another document was shown carry another key.
  var words = new Uint32Array(4), doc = '';
  if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(words);
  else for (var w = 0; w < 4; w++) words[w] = Math.floor(Math.random() * 4294967296);
  for (var i = 0; i < 4; i++) doc += ('0000000' + words[i].toString(16)).slice(-8);
  if (webview) webview.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || data.doc !== doc || typeof data.id !== 'number' || typeof data.envelope !== 'string') return;
    var settle = pending[data.id];
    if (!settle) return;
    delete pending[data.id];
    settle(data.envelope);
  });
  return function (text) {
    return new PromiseType(function (resolve, reject) {
      if (!webview) { reject('The native bridge is not available in this page'); return; }
      var id = nextId++;
      pending[id] = resolve;
      webview.postMessage(stringify({ doc: doc, id: id, call: text }));
    });
  };
})())JS";

}  // namespace

std::string page_script(const std::vector<std::string>& plugin_scripts) {
    const std::string bridge = page_bridge_script(kTransport);
    // WebView2 runs document-created scripts in inner frames too; the bridge and the plug-ins
    // belong to the main frame only.
    std::string script = "(function () {\nif (window.top !== window) return;\n";
    script += bridge;
    for (const auto& plugin_script : plugin_scripts) {
        script += '\n';
        script += plugin_script;
    }
    script += "\n})();\n";
    return script;
}


}  // namespace corvanta::shell::wv2
