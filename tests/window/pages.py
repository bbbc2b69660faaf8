"""Pages the loopback dashboard server hands out to the window under test.

Every page settles its calls and reports the answers to the server as {name, value}; the test then
compares them. {server}, {other} and {run} are filled in by the server.
"""

COMMON = r"""
<script>
async function report(name, value) {
  await fetch('{server}/report', { method: 'POST', body: JSON.stringify({ name: name, value: value }) });
}
async function settle(promise) {
  try { return { ok: true, value: await promise }; } catch (error) { return { ok: false, value: error }; }
}
function inv(command, args) { return settle(window.corvanta.invoke(command, args)); }
function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
</script>
"""

DASHBOARD = COMMON + r"""
<a id="blank" href="https://corvanta-test.example/dashboard-blank" target="_blank">blank</a>
<iframe id="frame" src="{other}/frame"></iframe>
<script>
var frameDone = new Promise(function (resolve) {
  window.addEventListener('message', function (event) { if (event.data === 'frame-done') resolve(); });
});
(async function () {
  var r = {};
  r.bridge = typeof window.corvanta;
  r.greet = await inv('greet', { name: 'Ada' });
  r.unknown = await inv('Greet', { name: 'Ada' });
  r.missing = await inv('greet', {});
  r.picker = await inv('open_file_picker');
  r.bytes = await inv('print_pdf_bytes', new Uint8Array([37, 80, 68, 70]));
  r.bytesBuffer = await inv('greet', new Uint8Array([1, 2, 3]).buffer);
  r.title = await inv('plugin:window|title');
  r.openUrl = await inv('plugin:opener|open_url', { url: 'https://corvanta-test.example/from-dashboard' });
  r.inner = [window.innerWidth, window.innerHeight];
  r.stored = localStorage.getItem('dashboard-key');
  localStorage.setItem('dashboard-key', '{run}');
  document.getElementById('blank').click();
  await sleep(300);
  r.pathAfterBlank = location.pathname;
  await report('dashboard', r);
  await Promise.race([frameDone, sleep(5000)]);
  if ('{run}' === 'first') {
    // A call still running when the page goes away: its answer must be dropped safely.
    window.corvanta.invoke('test_sleep', { ms: 800 });
  }
  location.href = 'corvanta://localhost/index.html';
})();
</script>
"""

# A cross-origin frame inside the dashboard: it must reach nothing.
FRAME = r"""
<script>
(async function () {
  var r = {};
  r.corvanta = typeof window.corvanta;
  r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanta);
  try { r.parentInvoke = typeof parent.corvanta.invoke; } catch (error) { r.parentInvoke = 'blocked'; }
  try { parent.document.dispatchEvent(new Event('x')); r.parentDocument = 'reachable'; } catch (error) { r.parentDocument = 'blocked'; }
  // Forge the page's channel in the frame's own document: nobody answers.
  var answered = false;
  document.addEventListener('corvanta:answer', function () { answered = true; });
  document.dispatchEvent(new CustomEvent('corvanta:call', { detail: '1\n{"cmd":"greet","args":{"name":"frame"}}' }));
  parent.postMessage('1\n{"cmd":"greet","args":{"name":"frame"}}', '*');
  await new Promise(function (resolve) { setTimeout(resolve, 500); });
  r.answered = answered;
  await fetch('/report', { method: 'POST', body: JSON.stringify({ name: 'frame', value: r }) });
  parent.postMessage('frame-done', '*');
})();
</script>
"""

# Runs inside the embedded local page (corvanta://localhost/index.html).
LOCAL_CASES = r"""
(async function () {
  async function report(name, value) {
    await fetch('{server}/report', { method: 'POST', body: JSON.stringify({ name: name, value: value }) });
  }
  async function settle(promise) {
    try { return { ok: true, value: await promise }; } catch (error) { return { ok: false, value: error }; }
  }
  function inv(command, args) { return settle(window.corvanta.invoke(command, args)); }
  function link(href, target) {
    var a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    a.textContent = href;
    document.body.appendChild(a);
    return a;
  }
  function click(element, init) {
    var options = { bubbles: true, cancelable: true, button: 0 };
    for (var key in init || {}) options[key] = init[key];
    element.dispatchEvent(new MouseEvent('click', options));
  }
  // The window keeps a view of its own for the local page besides the dashboard's, which comes
  // here later: the cases run once per start, in the first local page to load.
  if (localStorage.getItem('local-cases-run') === '{run}') return;
  localStorage.setItem('local-cases-run', '{run}');
  var r = {};
  r.href = location.href;
  r.stored = localStorage.getItem('local-key');
  localStorage.setItem('local-key', '{run}');
  if ('{run}' !== 'first') { await report('local', r); return; }
  r.title = await inv('plugin:window|title');
  r.greet = await inv('greet', { name: 'Local' });
  r.openHttps = await inv('plugin:opener|open_url', { url: 'https://corvanta-test.example/opened' });
  r.openFile = await inv('plugin:opener|open_url', { url: 'file:///etc/hostname' });
  r.openPath = await inv('plugin:opener|open_path', { path: '/etc/hostname' });
  r.fetchHttp = await settle(fetch('{server}/ping').then(function (response) { return response.text(); }));

  // Link interception: only the first, the ctrl-clicked mailto link and the nested one are taken.
  click(link('https://corvanta-test.example/blank', '_blank'));
  click(link('https://corvanta-test.example/alt', '_blank'), { altKey: true });
  click(link('https://corvanta-test.example/meta', '_blank'), { metaKey: true });
  click(link('https://corvanta-test.example/middle', '_blank'), { button: 1 });
  var cancelled = link('https://corvanta-test.example/cancelled', '_blank');
  cancelled.addEventListener('click', function (event) { event.preventDefault(); });
  click(cancelled);
  click(link('file:///etc/hostname', '_blank'));
  click(link('mailto:someone@corvanta-test.example'), { ctrlKey: true });
  var nested = link('https://corvanta-test.example/nested', '_blank');
  var inner = document.createElement('span');
  nested.appendChild(inner);
  click(inner);
  await new Promise(function (resolve) { setTimeout(resolve, 500); });
  r.hrefAfterClicks = location.href;
  await report('local', r);
  // A plain click on an ordinary link navigates inside the window (to a page of another origin).
  click(link('{other}/other'));
})();
"""

# A page of another origin that the window was taken to.
OTHER = COMMON.replace("{server}", "") + r"""
<script>
(async function () {
  var r = {};
  r.bridge = typeof window.corvanta;
  r.greet = await inv('greet', { name: 'Other' });
  r.list = await inv('list_printers_local');
  r.print = await inv('print_file', { filePath: '/tmp/x.pdf', printerName: 'P', copies: 1 });
  r.title = await inv('plugin:window|title');
  await report('other', r);
})();
</script>
"""

# A dashboard that reports each time it is loaded, with an answer of the bridge.
RELOADED = COMMON + r"""
<script>
(async function () {
  await report('load', { greet: await inv('greet', { name: 'Again' }) });
})();
</script>
"""

# Reports "focus" with `name` each time the page gains the focus: the window gives it to the
# page it shows.
FOCUS_REPORT = r"""
(function () {
  var focused = false;
  setInterval(function () {
    if (document.hasFocus() !== focused) {
      focused = document.hasFocus();
      if (focused) fetch('{server}/report', { method: 'POST', body: JSON.stringify({ name: 'focus', value: '%NAME%' }) });
    }
  }, 200);
})();
"""

# A dashboard that reports where it is shown and whether its calls are admitted.
SHOWN = COMMON + r"""
<script>
(async function () {
  await report('shown', { href: location.href, greet: await inv('greet', { name: 'Shown' }) });
})();
""" + FOCUS_REPORT.replace("%NAME%", "dashboard") + r"""
</script>
"""

# Runs inside the print agent page: reports what its settings form shows and what is stored; on the
# first visit it saves settings through the page's own form.
AGENT_CASES = r"""
(async function () {
  async function report(name, value) {
    await fetch('{server}/report', { method: 'POST', body: JSON.stringify({ name: name, value: value }) });
  }
  var r = { href: location.href, stored: localStorage.getItem('sp_server_url') };
  r.serverUrl = document.getElementById('server-url').value;
  r.printerUuid = document.getElementById('printer-uuid').value;
  if (r.stored === null) {
    document.getElementById('server-url').value = 'http://127.0.0.1:9';
    document.getElementById('printer-uuid').value = 'print-node-7';
    document.getElementById('save-settings').click();
    r.saved = localStorage.getItem('sp_server_url');
  }
  await report('agent', r);
})();
""" + FOCUS_REPORT.replace("%NAME%", "agent")

# Print calls whose lines the log file must hold: one refused by its arguments (a web address with a
# secret in its query string, and copies -1), then `{count}` prints that the print system refuses
# (above its copy limit), so the log grows past a short size limit.
LOG_PRINTS = COMMON + r"""
<script>
(async function () {
  var r = {};
  r.refused = await inv('print_file', { filePath: 'https://files.example/label.pdf?token=SECRET-7#frag', printerName: 'Label Writer', copies: -1 });
  for (var i = 0; i < {count}; i++) {
    r.limit = await inv('print_file', { filePath: '/srv/labels/label-' + i + '.pdf', printerName: 'Office', copies: 1000 });
  }
  await report('prints', r);
})();
</script>
"""
