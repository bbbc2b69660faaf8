// Page scripts as text. They run before any script of the page, so the page's later changes to
// built-ins (JSON, Promise, URL) cannot alter them: what they need is taken at start.
#include "shell/scripts.hpp"

namespace corvanta::shell {

std::string_view link_interception_script() {
    // Rules: ignore a click the page has cancelled, any but the primary button, and clicks with
    // Alt or Meta; take the nearest link on the event's path; intercept only a link that opens a
    // new window (target _blank) or is clicked with Ctrl or Shift, and only for http, https,
    // mailto and tel. Registered on window in the bubbling phase, so the page's own handlers on
    // the link and its ancestors have run first.
    return R"JS((function () {
  if (window.top !== window || !window.corvanta) return;
  var invoke = window.corvanta.invoke;
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && (node.localName === 'a' || node.localName === 'area') && typeof node.href === 'string') { link = node; break; }
    }
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var protocol;
    try { protocol = new URL(link.href).protocol; } catch (e) { return; }
    if (schemes.indexOf(protocol) < 0) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: link.href }).catch(function (error) {
      console.warn('corvanta: the link was not opened: ' + error);
    });
  });
})();
)JS";
}

std::string page_bridge_script(std::string_view transport) {
    static constexpr std::string_view kBridge = R"JS((function (transport) {
  if (window.corvanta) return;
  var stringify = JSON.stringify, parse = JSON.parse, fromCharCode = String.fromCharCode, btoa = window.btoa;
  var Uint8 = Uint8Array, ArrayBufferType = ArrayBuffer, isView = ArrayBuffer.isView, PromiseType = Promise;
  function base64(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000)
      parts.push(fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    return btoa(parts.join(''));
  }
  function invoke(command, args) {
    return new PromiseType(function (resolve, reject) {
      if (typeof command !== 'string') { reject('The command name must be a string'); return; }
      var text;
      try {
        if (args instanceof ArrayBufferType) text = stringify({ cmd: command, bytes: base64(new Uint8(args)) });
        else if (isView(args) && args instanceof Uint8) text = stringify({ cmd: command, bytes: base64(args) });
        else text = stringify({ cmd: command, args: args === undefined ? {} : args });
      } catch (error) {
        reject('The arguments of ' + command + ' cannot be sent: ' + error);
        return;
      }
      transport(text).then(function (envelope) {
        var answer = parse(envelope);
        if (answer[0] === true) resolve(answer[1]); else reject(answer[1]);
      }, function (error) {
        reject(error && error.message !== undefined ? error.message : String(error));
      });
    });
  }
  Object.defineProperty(window, 'corvanta', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: true
  });
})()JS";
    std::string script(kBridge);
    script += transport;
    script += ");\n";
    return script;
}

}  // namespace corvanta::shell
