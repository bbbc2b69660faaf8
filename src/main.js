// Script of the print agent page: keeps the node's settings, lists the local printers,
// sends a heartbeat to the print server every five seconds and prints the jobs it hands back.

const HEARTBEAT_INTERVAL_MS = 5000;
// An unattended agent must not wait for ever: a request without an answer after this long
// is treated exactly like a request that failed.
const REQUEST_TIME_LIMIT_MS = 30000;
// Newest entries kept on screen; while a server is unreachable the log would otherwise grow
// by one entry every five seconds for as long as the page stays open.
const LOG_LIMIT = 1000;
const AGENT_VERSION = '1.0.0';
const IDLE_TEXT = 'Scanning for routed instructions...';
const REFUSED_DOCUMENT = "Refused: the job's document must be an http or https address";
const PLAIN_HTTP_WARNING =
  'Warning: the print server address is plain http, so jobs and the printer ID cross the network unencrypted; use https';
// The status word that the print pipeline refuses to print to, compared exactly as it does.
const OFFLINE_STATUS = 'Offline';

// Recent jobs: the outcome of each job, newest first, kept in local storage so an operator
// can still see why a label did not print after a reload or a restart.
const RECENT_JOBS_KEY = 'sp_recent_jobs';
const RECENT_JOBS_LIMIT = 50;

const STORAGE_KEYS = {
  serverUrl: 'sp_server_url',
  printerUuid: 'sp_printer_uuid',
  targetPrinter: 'sp_target_printer',
};

let invoke = null;
const config = { serverUrl: '', printerUuid: '', targetPrinter: '' };
let availablePrinters = [];
let isPolling = false;
let pollInterval = null;
let currentProcessingJob = null;
// A heartbeat still waiting for its answer. Ticks are skipped meanwhile, so a slow server
// never has two heartbeats outstanding that could both hand back the same job.
let heartbeatInFlight = false;
// The outcome of the last job, shown on its card until the next job arrives.
let lastOutcome = null;

const elements = {};

function start() {
  const bridge = window.corvanta;
  if (!bridge || typeof bridge.invoke !== 'function') {
    // Shown outside the program: nothing to talk to, the status keeps "Initializing...".
    return;
  }
  invoke = (command, args) => bridge.invoke(command, args);

  for (const [name, key] of Object.entries(STORAGE_KEYS)) {
    config[name] = localStorage.getItem(key) ?? '';
  }

  elements.settingsToggle = document.getElementById('settings-toggle');
  elements.status = document.getElementById('status');
  elements.settingsPanel = document.getElementById('settings-panel');
  elements.serverUrl = document.getElementById('server-url');
  elements.printerUuid = document.getElementById('printer-uuid');
  elements.saveSettings = document.getElementById('save-settings');
  elements.refreshButton = document.getElementById('refresh-btn');
  elements.printerList = document.getElementById('printer-list');
  elements.printerSelect = document.getElementById('printer-select');
  elements.currentJob = document.getElementById('current-job');
  elements.log = document.getElementById('log');
  elements.recentJobs = document.getElementById('recent-jobs');
  elements.testPageButton = document.getElementById('test-page-btn');

  elements.settingsToggle.addEventListener('click', () => {
    elements.settingsPanel.classList.toggle('hidden');
  });
  elements.saveSettings.addEventListener('click', saveSettings);
  elements.refreshButton.addEventListener('click', () => {
    refreshPrinters();
  });
  elements.testPageButton.addEventListener('click', () => {
    printTestPage();
  });
  showRecentJobs();

  init();
}

async function init() {
  elements.serverUrl.value = config.serverUrl;
  elements.printerUuid.value = config.printerUuid;
  await refreshPrinters();
  warnIfPlainHttp(config.serverUrl);
  if (config.serverUrl && config.printerUuid) {
    startPolling();
  } else {
    setStatus('Configuration Required', 'warning');
    elements.settingsPanel.classList.remove('hidden');
  }
}

async function refreshPrinters() {
  try {
    const printers = await invoke('list_printers_local', {});
    availablePrinters = Array.isArray(printers) ? printers : [];
    updatePrinterUI();
    log(`Found ${availablePrinters.length} local printer(s)`);
  } catch (error) {
    log(`Printer scan failed: ${messageOf(error)}`);
  }
}

function updatePrinterUI() {
  if (availablePrinters.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = 'No printers detected';
    elements.printerList.replaceChildren(empty);
  } else {
    elements.printerList.replaceChildren(...availablePrinters.map(printerEntry));
  }

  const options = availablePrinters.map((printer) => {
    const name = String(printer.name);
    const isTarget = name === config.targetPrinter;
    return new Option(name, name, isTarget, isTarget);
  });
  elements.printerSelect.replaceChildren(...options);
}

function printerEntry(printer) {
  const item = document.createElement('div');
  item.className = 'printer-item';

  const info = document.createElement('div');
  info.className = 'printer-info';
  const icon = document.createElement('span');
  icon.className = 'printer-icon';
  icon.textContent = '🖨️';
  const name = document.createElement('span');
  name.textContent = String(printer.name);
  info.append(icon, name);
  if (typeof printer.status === 'string') {
    item.title = printer.status;
  }

  // Only a printer that the print pipeline would refuse is marked offline; every other
  // status word (Ready, Printing, Warming Up) can take a job.
  const dot = document.createElement('span');
  dot.className = printer.status === OFFLINE_STATUS ? 'status-dot offline' : 'status-dot online';

  item.append(info, dot);
  return item;
}

function startPolling() {
  if (isPolling) {
    return;
  }
  isPolling = true;
  setStatus('Linked & Scanning', 'success');
  log('Starting cloud telemetry loop...');
  pollInterval = setInterval(onHeartbeatTick, HEARTBEAT_INTERVAL_MS);
}

function stopPolling() {
  isPolling = false;
  if (pollInterval !== null) {
    clearInterval(pollInterval);
    pollInterval = null;
  }
  setStatus('Disconnected', 'error');
}

async function onHeartbeatTick() {
  if (currentProcessingJob !== null || heartbeatInFlight) {
    return;
  }
  await performHeartbeat();
}

async function performHeartbeat() {
  heartbeatInFlight = true;
  try {
    const body = { printerId: config.printerUuid, agentVersion: AGENT_VERSION };
    const answer = await sendJson('POST', `${config.serverUrl}/api/agent/heartbeat`, body, async (response) => {
      if (!response.ok) {
        throw new Error(`Heartbeat failed: ${response.status}`);
      }
      return response.json();
    });

    const jobs = answer?.jobs;
    if (!Array.isArray(jobs) || jobs.length === 0) {
      return;
    }
    const job = jobs[0];
    if (job === null || typeof job !== 'object') {
      throw new Error('Job record is not an object');
    }
    // One job at a time: a job offered while another (or the same one) is in hand is left
    // to a later heartbeat rather than printed alongside it or twice.
    if (currentProcessingJob !== null) {
      return;
    }
    processJob(job);
  } catch (error) {
    log(`Heartbeat error: ${messageOf(error)}`);
  } finally {
    heartbeatInFlight = false;
  }
}

async function processJob(job) {
  currentProcessingJob = job;
  try {
    updateJobUI(job);
    log(`Instruction received: Token ${job.token}`);

    let failure = null;
    const printer = elements.printerSelect.value;
    if (!isWebDocument(job.file_url)) {
      failure = REFUSED_DOCUMENT;
    } else if (!printer) {
      failure = 'No output printer selected';
    } else {
      log(`Routing to ${printer}...`);
      await sendJobUpdate(job, { status: 'printing', printer_id: config.printerUuid });
      try {
        const result = await invoke('print_file', {
          filePath: job.file_url,
          printerName: printer,
          copies: copiesOf(job),
        });
        log(`Hardware response: ${result}`);
      } catch (error) {
        failure = messageOf(error);
      }
    }

    recordJobOutcome(job, printer, failure);
    if (failure === null) {
      // JSON leaves out a file_path that the job did not have.
      if (await sendJobUpdate(job, { status: 'done', file_path: job.file_path })) {
        log(`Job ${job.token} finalized.`);
      }
    } else {
      log(`Processing failed: ${failure}`);
      if (await sendJobUpdate(job, { status: 'failed', error: failure })) {
        log(`Job ${job.token} marked failed on server.`);
      }
    }
  } finally {
    currentProcessingJob = null;
    showJobOutcome(job);
  }
}

// print_file opens a local path as readily as it downloads a web address, so a job may only
// name a web document: otherwise the print server would choose which file on this machine
// is opened (file:, /etc/..., C:\..., or a \\host\share path that makes Windows sign in to
// that host). The text must also begin with a lower-case "http://" or "https://", because
// that prefix is what makes print_file download it; "HTTPS://host/x" or " http://host/x"
// parse as web addresses here but would be opened there as local paths.
function isWebDocument(fileUrl) {
  if (typeof fileUrl !== 'string' || !/^https?:\/\//.test(fileUrl)) {
    return false;
  }
  try {
    const url = new URL(fileUrl);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

// Plain http is accepted for a print server on this computer only; elsewhere it still
// works, but the operator is told once each time the address is taken up.
function warnIfPlainHttp(serverUrl) {
  let url;
  try {
    url = new URL(serverUrl);
  } catch {
    return;
  }
  if (url.protocol === 'http:' && !isLoopbackHost(url.hostname)) {
    log(PLAIN_HTTP_WARNING);
  }
}

// The URL parser has already lower-cased the name and written IPv4 and IPv6 addresses in
// their canonical forms (127.1 becomes 127.0.0.1, [0:0::1] becomes [::1]).
function isLoopbackHost(hostname) {
  return hostname === 'localhost' || hostname === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(hostname);
}

// parseInt without a radix on purpose: the job's value is read as text, so "3" gives 3,
// 2.7 gives 2 and "0x10" gives 16. Zero and unreadable values print one copy; negative
// values go on to print_file, which refuses them.
function copiesOf(job) {
  return parseInt(job.copies) || 1;
}

// Sends one job update; answers with whether any answer came (its status is not looked at).
async function sendJobUpdate(job, body) {
  const url = `${config.serverUrl}/api/jobs/${encodeURIComponent(String(job.id))}`;
  try {
    await sendJson('PATCH', url, body, () => undefined);
    return true;
  } catch (error) {
    log(`Failed to mark job ${body.status}: ${messageOf(error)}`);
    return false;
  }
}

// One JSON request to the print server, with the page's time limit covering the whole
// exchange, including the reading of the answer by readAnswer.
async function sendJson(method, url, body, readAnswer) {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    controller.abort(new Error(`No answer within ${REQUEST_TIME_LIMIT_MS / 1000} seconds`));
  }, REQUEST_TIME_LIMIT_MS);
  try {
    const response = await fetch(url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      credentials: 'omit',
      signal: controller.signal,
    });
    return await readAnswer(response);
  } finally {
    clearTimeout(timer);
  }
}

function updateJobUI(job) {
  if (job === null) {
    const idle = document.createElement('p');
    idle.textContent = IDLE_TEXT;
    elements.currentJob.replaceChildren(idle);
    return;
  }

  const card = document.createElement('div');
  card.className = 'job-card processing';

  const header = document.createElement('div');
  header.className = 'job-header';
  const token = document.createElement('span');
  token.className = 'token';
  token.textContent = String(job.token ?? '');
  const badge = document.createElement('span');
  badge.className = 'badge';
  badge.textContent = 'Processing';
  header.append(token, badge);

  const details = document.createElement('div');
  details.className = 'job-details';
  const units = document.createElement('p');
  // A job without a type is still printed; its card says so rather than guessing.
  const type = job.type == null ? 'UNKNOWN' : String(job.type).toUpperCase();
  units.textContent = `${job.copies}x Units • ${type}`;
  const source = document.createElement('p');
  source.className = 'file-path';
  source.textContent = 'Source: Cloud storage';
  details.append(units, source);

  const bar = document.createElement('div');
  bar.className = 'progress-bar';
  const fill = document.createElement('div');
  fill.className = 'progress-fill animate-progress';
  bar.append(fill);

  card.append(header, details, bar);
  elements.currentJob.replaceChildren(card);
}

// ---- Recent jobs ----

function loadRecentJobs() {
  try {
    const stored = JSON.parse(localStorage.getItem(RECENT_JOBS_KEY) ?? '[]');
    return Array.isArray(stored) ? stored.filter((entry) => entry !== null && typeof entry === 'object') : [];
  } catch {
    // A damaged entry must not stop the agent; the list starts again.
    return [];
  }
}

// Records how a job ended (failure null for success) in the stored list and on its card.
function recordJobOutcome(job, printer, failure) {
  const entry = {
    time: new Date().toISOString(),
    token: String(job.token ?? ''),
    printer: String(printer ?? ''),
    outcome: failure === null ? 'done' : 'failed',
    error: failure === null ? '' : String(failure),
  };
  lastOutcome = { job, entry };
  const jobs = [entry, ...loadRecentJobs()].slice(0, RECENT_JOBS_LIMIT);
  try {
    localStorage.setItem(RECENT_JOBS_KEY, JSON.stringify(jobs));
  } catch (error) {
    log(`Recent jobs could not be stored: ${messageOf(error)}`);
  }
  showRecentJobs();
}

function showRecentJobs() {
  const jobs = loadRecentJobs();
  if (jobs.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = 'No jobs yet';
    elements.recentJobs.replaceChildren(empty);
    return;
  }
  elements.recentJobs.replaceChildren(...jobs.map((entry) => {
    const item = document.createElement('li');
    const failed = entry.outcome === 'failed';
    item.className = `recent-job ${failed ? 'failed' : 'done'}`;
    const time = document.createElement('span');
    time.className = 'time';
    const when = new Date(entry.time);
    time.textContent = Number.isNaN(when.getTime()) ? String(entry.time ?? '') : when.toLocaleString();
    const token = document.createElement('span');
    token.className = 'token';
    token.textContent = String(entry.token ?? '');
    const printer = document.createElement('span');
    printer.className = 'printer';
    printer.textContent = String(entry.printer ?? '');
    const outcome = document.createElement('span');
    outcome.className = 'outcome';
    outcome.textContent = failed ? 'Failed' : 'Done';
    item.append(time, token, printer, outcome);
    if (failed) {
      const error = document.createElement('p');
      error.className = 'job-error';
      error.textContent = String(entry.error ?? '');
      item.append(error);
    }
    return item;
  }));
}

// The finished job's card stays, with its outcome, until the next job arrives.
function showJobOutcome(job) {
  if (lastOutcome === null || lastOutcome.job !== job) {
    updateJobUI(null);
    return;
  }
  updateJobUI(job);
  const { entry } = lastOutcome;
  const failed = entry.outcome === 'failed';
  const card = elements.currentJob.querySelector('.job-card');
  card.className = `job-card ${failed ? 'failed' : 'done'}`;
  card.querySelector('.badge').textContent = failed ? 'Failed' : 'Done';
  card.querySelector('.progress-bar').remove();
  if (failed) {
    const error = document.createElement('p');
    error.className = 'job-error';
    error.textContent = entry.error;
    card.querySelector('.job-details').append(error);
  }
}

// ---- Test page ----

// Prints the built-in test page on the printer chosen in the selection list, through the same
// native print path as the jobs' documents.
async function printTestPage() {
  const printer = elements.printerSelect.value;
  if (!printer) {
    log('Test page: no output printer selected');
    return;
  }
  log(`Printing a test page on ${printer}...`);
  try {
    const pdf = testPagePdf(printer, new Date());
    const result = await invoke('print_pdf_bytes', { pdfBase64: btoa(pdf), printerName: printer, copies: 1 });
    log(`Test page: ${result}`);
  } catch (error) {
    log(`Test page failed: ${messageOf(error)}`);
  }
}

// A one-page A4 PDF: the logo, the printer's name, the date and time, and a 10 mm grid to check
// the scaling with a ruler. Returned as a binary string (one character per byte).
function testPagePdf(printer, when) {
  const mm = 72 / 25.4;
  const width = 595.28;
  const height = 841.89;
  // Helvetica's standard encoding covers Latin-1 only; other characters are printed as '?'.
  const pdfText = (text) => String(text)
    .replace(/[^\x20-\x7e\xa0-\xff]/g, '?')
    .replace(/[\\()]/g, (c) => `\\${c}`);
  const lines = [];
  // The grid: thin grey lines every 10 mm, with a 20 mm margin.
  lines.push('0.75 G 0.3 w');
  for (let x = 20; x <= 190; x += 10) {
    lines.push(`${(x * mm).toFixed(2)} ${(20 * mm).toFixed(2)} m ${(x * mm).toFixed(2)} ${(200 * mm).toFixed(2)} l S`);
  }
  for (let y = 20; y <= 200; y += 10) {
    lines.push(`${(20 * mm).toFixed(2)} ${(y * mm).toFixed(2)} m ${(190 * mm).toFixed(2)} ${(y * mm).toFixed(2)} l S`);
  }
  // The logo: a printer drawn in the accent blue, its paper white.
  const left = 20 * mm;
  const top = height - 20 * mm;
  lines.push('0.145 0.388 0.922 rg');
  lines.push(`${left.toFixed(2)} ${(top - 40).toFixed(2)} 56 26 re f`);
  lines.push('1 1 1 rg');
  lines.push(`${(left + 12).toFixed(2)} ${(top - 52).toFixed(2)} 32 22 re f`);
  lines.push(`${(left + 12).toFixed(2)} ${(top - 14).toFixed(2)} 32 14 re f`);
  lines.push('0 0 0 RG 1 w');
  lines.push(`${(left + 12).toFixed(2)} ${(top - 52).toFixed(2)} 32 22 re S`);
  lines.push(`${(left + 12).toFixed(2)} ${(top - 14).toFixed(2)} 32 14 re S`);
  lines.push('0 0 0 rg');
  lines.push(`BT /F1 28 Tf ${(left + 70).toFixed(2)} ${(top - 36).toFixed(2)} Td (Corvanta test page) Tj ET`);
  lines.push(`BT /F1 14 Tf ${left.toFixed(2)} ${(top - 80).toFixed(2)} Td (Printer: ${pdfText(printer)}) Tj ET`);
  lines.push(`BT /F1 14 Tf ${left.toFixed(2)} ${(top - 100).toFixed(2)} Td (Printed: ${pdfText(when.toLocaleString())}) Tj ET`);
  lines.push(`BT /F1 10 Tf ${left.toFixed(2)} ${(top - 120).toFixed(2)} Td (The grid below has 10 mm squares: 17 across, 18 down.) Tj ET`);
  const content = lines.join('\n');

  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
  ];
  let pdf = '%PDF-1.4\n%\xe2\xe3\xcf\xd3\n';
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(pdf.length);
    pdf += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) {
    pdf += `${String(offset).padStart(10, '0')} 00000 n \n`;
  }
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

function saveSettings() {
  config.serverUrl = elements.serverUrl.value.trim();
  config.printerUuid = elements.printerUuid.value.trim();
  config.targetPrinter = elements.printerSelect.value;
  for (const [name, key] of Object.entries(STORAGE_KEYS)) {
    localStorage.setItem(key, config[name]);
  }

  elements.settingsPanel.classList.add('hidden');
  log('Configuration saved.');
  warnIfPlainHttp(config.serverUrl);
  stopPolling();
  if (config.serverUrl && config.printerUuid) {
    startPolling();
  }
}

function setStatus(text, kind) {
  elements.status.textContent = text;
  elements.status.className = `status status-${kind}`;
}

function log(message) {
  const entry = document.createElement('div');
  entry.className = 'log-entry';
  const time = document.createElement('span');
  time.className = 'time';
  time.textContent = `[${new Date().toLocaleTimeString()}]`;
  entry.append(time, ` ${message}`);
  elements.log.prepend(entry);
  while (elements.log.childElementCount > LOG_LIMIT) {
    elements.log.lastElementChild.remove();
  }
}

// The bridge rejects with the error text itself; fetch and the page's own checks reject
// with Error objects.
function messageOf(error) {
  if (typeof error === 'string') {
    return error;
  }
  if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
    return error.message;
  }
  return String(error);
}

start();
