// The demo dashboard's script: each button calls one of the agent's commands through the page
// bridge and shows the answer as text. Answers and printer names are shown as text, never markup.
'use strict';

const bridge = window.corvanta;
const $ = (id) => document.getElementById(id);

function show(id, ok, text) {
  const output = $(id);
  output.textContent = text;
  output.className = `answer ${ok ? 'ok' : 'error'}`;
  output.dataset.state = ok ? 'ok' : 'error';
}

async function call(outputId, command, args) {
  if (!bridge || typeof bridge.invoke !== 'function') {
    show(outputId, false, 'No bridge: open this page in the Corvanta window.');
    return undefined;
  }
  show(outputId, true, `${command}…`);
  try {
    const answer = await bridge.invoke(command, args);
    show(outputId, true, typeof answer === 'string' ? answer : JSON.stringify(answer, null, 2));
    return answer;
  } catch (error) {
    show(outputId, false, typeof error === 'string' ? error : String(error));
    return undefined;
  }
}

// The arguments every print command shares; `options` only when something other than the
// printer's default is chosen, so a print with every option left alone is asked exactly as before.
function printOptions() {
  const copies = Number.parseInt($('copies').value, 10);
  const args = { printerName: $('printer').value, copies: Number.isInteger(copies) && copies > 0 ? copies : 1 };
  const options = chosenOptions();
  if (Object.keys(options).length > 0) args.options = options;
  return args;
}

function chosenOptions() {
  const options = {};
  const paper = chosenPaper();
  if (paper !== null) options.paper = paper;
  for (const name of ['orientation', 'fit', 'duplex']) {
    if ($(name).value) options[name] = $(name).value;
  }
  return options;
}

// The paper from the list of the printer's papers, or, where the printer could not tell its papers,
// as typed: a name ("A4"), or a size ("100x150 mm") as width and height in millimetres.
function chosenPaper() {
  if ($('paper-text').hidden) return $('paper').value || null;
  const text = $('paper-text').value.trim();
  if (!text) return null;
  const size = /^(\d+(?:\.\d+)?)\s*[x×]\s*(\d+(?:\.\d+)?)\s*mm$/i.exec(text);
  return size ? { widthMm: Number(size[1]), heightMm: Number(size[2]) } : text;
}

// Fills the paper list from the chosen printer's capabilities. When they cannot be had (an older
// agent, a printer that does not answer) the paper is typed instead.
let capabilitiesAsked = 0;
async function loadCapabilities() {
  const printer = $('printer').value;
  const asked = ++capabilitiesAsked;
  if (!printer) return;
  let capabilities;
  try {
    capabilities = await bridge.invoke('get_printer_capabilities', { printerName: printer });
    if (!capabilities || !Array.isArray(capabilities.papers)) throw new Error('the answer lists no papers');
  } catch (error) {
    if (asked !== capabilitiesAsked) return;
    $('paper').hidden = true;
    $('paper-text').hidden = false;
    show('capabilities-answer', false,
      `Paper sizes of ${printer} unknown (${typeof error === 'string' ? error : String(error.message ?? error)}); type a paper name or size.`);
    return;
  }
  // An answer for a printer chosen before the current one changes nothing.
  if (asked !== capabilitiesAsked) return;
  const select = $('paper');
  const chosen = select.value;
  const defaultPaper = capabilities.defaults?.paper;
  const first = document.createElement('option');
  first.value = '';
  first.textContent = defaultPaper ? `Printer default (${defaultPaper})` : 'Printer default';
  select.replaceChildren(first, ...capabilities.papers.map((paper) => {
    const option = document.createElement('option');
    option.value = String(paper.name);
    option.textContent = `${paper.name} (${paper.widthMm}×${paper.heightMm} mm)`;
    return option;
  }));
  if (capabilities.papers.some((paper) => String(paper.name) === chosen)) select.value = chosen;
  select.hidden = false;
  $('paper-text').hidden = true;
  const features = [capabilities.duplex ? 'duplex' : 'one-sided only', capabilities.color ? 'color' : 'monochrome only'];
  if (Array.isArray(capabilities.trays) && capabilities.trays.length > 0) features.push(`trays: ${capabilities.trays.join(', ')}`);
  show('capabilities-answer', true,
    `${printer}: ${capabilities.papers.length} paper size${capabilities.papers.length === 1 ? '' : 's'}, ${features.join(', ')}`);
}

async function listPrinters() {
  const printers = await call('printers-answer', 'list_printers_local', {});
  if (!Array.isArray(printers)) return;
  const list = $('printer-list');
  const select = $('printer');
  const receiptSelect = $('receipt-printer');
  const chosen = select.value;
  const chosenReceipt = receiptSelect.value;
  list.replaceChildren();
  select.replaceChildren();
  receiptSelect.replaceChildren();
  for (const printer of printers) {
    const item = document.createElement('li');
    item.textContent = `${printer.name} (${printer.status})`;
    list.append(item);
    for (const target of [select, receiptSelect]) {
      const option = document.createElement('option');
      option.value = printer.name;
      option.textContent = printer.name;
      target.append(option);
    }
  }
  if (printers.some((p) => p.name === chosen)) select.value = chosen;
  // The receipt printer defaults to a queue that looks like one (the demo's Corvanta_Receipt).
  const receiptLike = printers.find((p) => /receipt/i.test(p.name));
  if (printers.some((p) => p.name === chosenReceipt)) receiptSelect.value = chosenReceipt;
  else if (receiptLike) receiptSelect.value = receiptLike.name;
  show('printers-answer', true, `${printers.length} printer${printers.length === 1 ? '' : 's'}`);
  // Not awaited: a print started meanwhile uses what is chosen at that moment.
  loadCapabilities();
}

function toBase64(bytes) {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

async function printTestPage() {
  try {
    const response = await fetch('/files/Corvanta%20test%20page.pdf');
    if (!response.ok) throw new Error(`the test page could not be fetched (HTTP ${response.status})`);
    const pdfBase64 = toBase64(new Uint8Array(await response.arrayBuffer()));
    await call('print-answer', 'print_pdf_bytes', { pdfBase64, ...printOptions() });
  } catch (error) {
    show('print-answer', false, String(error.message ?? error));
  }
}

// A short ESC/POS receipt: reset, a few lines, feed and a full cut (GS V 65 3). The bytes go to
// the printer unchanged through print_raw.
function testReceipt() {
  const lines = ['Corvanta demo store', 'Test receipt', new Date().toISOString().slice(0, 19).replace('T', ' '),
    '1 x Test item        1.00', 'TOTAL                1.00', 'Thank you!'];
  const text = new TextEncoder().encode(`${lines.join('\n')}\n\n\n`);
  return new Uint8Array([0x1b, 0x40, ...text, 0x1d, 0x56, 0x41, 0x03]);
}

function printTestReceipt() {
  return call('receipt-answer', 'print_raw', {
    dataBase64: toBase64(testReceipt()),
    printerName: $('receipt-printer').value,
    copies: 1,
    title: 'Corvanta test receipt',
  });
}

function printFromAddress() {
  return call('print-answer', 'print_file', { filePath: $('document-url').value, ...printOptions() });
}

// The agent's own page lives at the program's local origin, which differs per platform.
$('agent-link').href = /Windows/.test(navigator.userAgent)
  ? 'http://corvanta.localhost/index.html'
  : 'corvanta://localhost/index.html';
$('document-url').value = new URL('/files/Corvanta%20demo%20document.pdf', location.href).href;

// The printer identifier this dashboard issues to the workstation, kept in the dashboard's own
// storage so it stays the same between visits. The demo server accepts any identifier.
function nodeId() {
  const key = 'demo_printer_id';
  let id = localStorage.getItem(key);
  if (!id) {
    id = typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : `node-${Date.now().toString(36)}`;
    localStorage.setItem(key, id);
  }
  return id;
}
$('server-address').textContent = location.origin;
$('node-id').textContent = nodeId();
$('copy-node-id').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText($('node-id').textContent);
    show('copy-answer', true, 'Copied: paste it into the agent page\'s "Printer UUID".');
  } catch (error) {
    // Without clipboard access the text is selected, ready for Ctrl+C.
    getSelection().selectAllChildren($('node-id'));
    show('copy-answer', true, 'Selected: press Ctrl+C, then paste it into the agent page\'s "Printer UUID".');
  }
});
$('no-bridge').hidden = Boolean(bridge && typeof bridge.invoke === 'function');
$('status-refresh').addEventListener('click', () => call('status-answer', 'get_device_status', {}));
$('printers-refresh').addEventListener('click', listPrinters);
$('printer').addEventListener('change', loadCapabilities);
$('print-test-page').addEventListener('click', printTestPage);
$('print-from-address').addEventListener('click', printFromAddress);
$('print-test-receipt').addEventListener('click', printTestReceipt);

// An address ending in #print-test-page prints a test page on the first printer once the list is
// in (#print-test-receipt a test receipt on the receipt printer), so a link or a kiosk start can
// show a print without a click.
if ($('no-bridge').hidden) {
  call('status-answer', 'get_device_status', {});
  listPrinters().then(() => {
    if (location.hash === '#print-test-page' && $('printer').value) printTestPage();
    if (location.hash === '#print-test-receipt' && $('receipt-printer').value) printTestReceipt();
  });
}
