// Script of the print agent page: keeps the node's settings, lists the local printers,
// sends a heartbeat to the print server every five seconds and prints the jobs it hands back.

const HEARTBEAT_INTERVAL_MS = 5000;
// An unattended agent must not wait for ever: a request without an answer after this long
// is treated exactly like a request that failed.
const REQUEST_TIME_LIMIT_MS = 30000;
// The page's own words for a request that failed, whatever the engine calls it ("Failed to fetch",
// "Load failed", "Fetch is aborted").
const NO_ANSWER = `no answer within ${REQUEST_TIME_LIMIT_MS / 1000} seconds`;
const unreachable = (engineText) => `the print server cannot be reached (${engineText})`;
// The printer list is read again at a heartbeat that brings no job, at most this often, so that
// a printer that went offline shows so.
const PRINTER_REFRESH_MS = 30000;
// Newest entries kept on screen; while a server is unreachable the log would otherwise grow
// by one entry every five seconds for as long as the page stays open.
const LOG_LIMIT = 1000;
const IDLE_TEXT = 'Scanning for routed instructions...';
const REFUSED_DOCUMENT = "Refused: the job's document must be an http or https address";
const REFUSED_LOCAL_DOCUMENT =
  "Refused: the job's document must not be on this computer's or the local network's addresses";
// A job's print options go to print_file unchanged; the page only checks their form.
const REFUSED_OPTIONS = "Refused: the job's print options must be an object";
const REFUSED_RAW_OPTIONS = "Refused: a raw job's bytes go to the printer unchanged, so it cannot carry print options";
const PLAIN_HTTP_WARNING =
  'Warning: the print server address is plain http, so jobs and the printer ID cross the network unencrypted; use https';
// The status word that the print pipeline refuses to print to, compared exactly as it does.
const OFFLINE_STATUS = 'Offline';

// Recent jobs: the outcome of each job, newest first, kept in local storage so an operator
// can still see why a label did not print after a reload or a restart.
const RECENT_JOBS_KEY = 'sp_recent_jobs';
const RECENT_JOBS_LIMIT = 50;
// A server's field of megabytes once filled the origin's whole storage through this list, after
// which the printed-jobs record could not be written. Each field is cut, and the list as a whole
// stays under this many characters (the oldest entries go first).
const RECENT_JOBS_CHARACTERS = 48 * 1024;
const RECENT_FIELD_LIMITS = { token: 256, printer: 256, error: 2000, options: 500 };
// A log line longer than this is cut: one job's field must not hold megabytes of the page's memory.
const LOG_LINE_LIMIT = 4000;

const STORAGE_KEYS = {
  serverUrl: 'sp_server_url',
  printerUuid: 'sp_printer_uuid',
  targetPrinter: 'sp_target_printer',
};
// Jobs this node has printed ("done"), kept across reloads so that a server which offers a
// finished job again (its "done" update lost or refused) does not get it printed twice. A job is
// written here before it is printed; a job that cannot be written is not printed. Entries age by
// the page's own clock (see agentClock), never by the wall clock, which may jump either way.
const PRINTED_JOBS_KEY = 'sp_printed_jobs';
const PRINTED_JOBS_LIMIT = 500;
const PRINTED_JOBS_KEEP_MS = 24 * 60 * 60 * 1000;

// What the page accepts in a job. A job outside these is reported failed when it carries a usable
// id, and skipped otherwise: a job that cannot even be shown must not stop the jobs behind it.
const JOB_TEXT_LIMITS = { id: 256, token: 256, type: 64, copies: 64, file_path: 4096, file_url: 16384 };
const OPTIONS_DEPTH_LIMIT = 16;
const OPTIONS_NODE_LIMIT = 1000;
const OPTIONS_CHARACTER_LIMIT = 16384;

// Jobs whose "printing" update got no answer: the server may have recorded it, and then offers the
// job no more, so the same update is sent again at the following heartbeats until it is answered.
// Kept with the other records so that a reload does not lose them; the oldest go beyond the limit.
const PENDING_TAKES_KEY = 'sp_pending_takes';
const PENDING_TAKES_LIMIT = 10;
// A print whose page went away (a reload, a web process that ended) before it learnt the outcome,
// and whose outcome the program does not know either.
const INTERRUPTED = 'The print was interrupted before it reached the printer';

const SERVER_URL_PROBLEM = "Enter the print server's address, starting with https://";
const PRINTER_UUID_PROBLEM = 'Enter the printer UUID from the dashboard';
const CHOOSE_PRINTER = 'Choose a printer';
const NO_PRINTER = 'No output printer selected';

// Status line texts beside the connection state that decides them.
const CONNECTION_STATUS = {
  unconfigured: ['Configuration Required', 'warning'],
  disconnected: ['Disconnected', 'error'],
  connecting: ['Connecting...', 'warning'],
  linked: ['Linked & Scanning', 'success'],
  unreachable: ['Cannot reach the print server', 'error'],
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
// What the status line reports: the state of the link to the print server, and whether
// the stored target printer is missing from the last successful scan.
let connection = null;
// Counts starts and stops of polling, so that the answer of a heartbeat sent before a save
// does not set the status for the new settings.
let pollGeneration = 0;
let printersScanned = false;
// The outcome of the last job, shown on its card until the next job arrives.
let lastOutcome = null;
// Why the last job update failed, until one succeeds; shown in the status line.
let updateProblem = null;
// When the printers were last listed (performance.now()), and what the list held.
let lastPrinterScan = -Infinity;
let lastPrinterList = null;
// The pending takes (see PENDING_TAKES_KEY), oldest first; storage keeps a copy when it can.
let pendingTakes = [];
// Whether a print found in hand at start was still running in the program; asked again at ticks.
let interruptedPrintsLeft = false;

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
  // An address stored by an older version may end in "/"; it is used without it.
  config.serverUrl = withoutTrailingSlash(config.serverUrl);

  elements.settingsToggle = document.getElementById('settings-toggle');
  elements.status = document.getElementById('status');
  elements.lastContact = document.getElementById('last-contact');
  elements.serverUrlError = document.getElementById('server-url-error');
  elements.printerUuidError = document.getElementById('printer-uuid-error');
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
  elements.printerSelect.addEventListener('change', chooseTargetPrinter);
  elements.testPageButton.addEventListener('click', () => {
    printTestPage();
  });
  showRecentJobs();
  pendingTakes = loadPendingTakes();

  init();
}

async function init() {
  elements.serverUrl.value = config.serverUrl;
  elements.printerUuid.value = config.printerUuid;
  await refreshPrinters();
  warnIfPlainHttp(config.serverUrl);
  await resolveInterruptedPrints();
  // A stored address that is not an http(s) address would send every request against
  // this page's own origin; it is shown as a setting still to be made.
  const problems = settingsProblems(config.serverUrl, config.printerUuid);
  if (problems.serverUrl === null && problems.printerUuid === null) {
    startPolling();
  } else {
    setConnection('unconfigured');
    if (config.serverUrl || config.printerUuid) {
      showSettingsProblems(problems);
    }
    elements.settingsPanel.classList.remove('hidden');
  }
  reportPageState();
}

// Lists the printers. A quiet scan (the one at heartbeats) changes the page and logs only when
// the list differs from the last one.
async function refreshPrinters({ quiet = false } = {}) {
  lastPrinterScan = performance.now();
  try {
    const printers = await invoke('list_printers_local', {});
    const listed = Array.isArray(printers) ? printers : [];
    const summary = JSON.stringify(listed.map((printer) => [String(printer?.name), printer?.status]));
    if (quiet && summary === lastPrinterList) {
      return;
    }
    lastPrinterList = summary;
    availablePrinters = listed;
    printersScanned = true;
    updatePrinterUI();
    log(`Found ${availablePrinters.length} local printer(s)`, 'success');
  } catch (error) {
    log(`Printer scan failed: ${messageOf(error)}`, 'error');
  }
  showStatus();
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
  // Nobody chose any of the listed printers: the list says so instead of showing the first
  // one, which jobs would not go to.
  if (options.length > 0 && !isTargetListed()) {
    options.unshift(new Option(CHOOSE_PRINTER, '', true, true));
  }
  elements.printerSelect.replaceChildren(...options);
}

function isTargetListed() {
  return availablePrinters.some((printer) => String(printer.name) === config.targetPrinter);
}

// The printer jobs go to: the stored one, provided the last scan found it. Before any scan
// has succeeded nothing is known, and the native command refuses a printer that is gone.
function targetPrinter() {
  if (!config.targetPrinter || (printersScanned && !isTargetListed())) {
    return '';
  }
  return config.targetPrinter;
}

// Choosing in "Target Printer:" is the choice: stored at once, as the save would.
function chooseTargetPrinter() {
  const name = elements.printerSelect.value;
  if (!name) {
    return;
  }
  config.targetPrinter = name;
  localStorage.setItem(STORAGE_KEYS.targetPrinter, name);
  updatePrinterUI();
  log(`Target printer set to ${name}`, 'success');
  showStatus();
  reportPageState();
}

// A warning about the target printer, or null when jobs have a printer to go to.
function printerWarning() {
  if (!printersScanned || targetPrinter()) {
    return null;
  }
  if (config.targetPrinter) {
    return `The saved printer ${config.targetPrinter} is not installed`;
  }
  return availablePrinters.length > 0 ? 'No target printer chosen' : null;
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
  pollGeneration += 1;
  setConnection('connecting');
  log('Starting cloud telemetry loop...', 'info');
  pollInterval = setInterval(onHeartbeatTick, HEARTBEAT_INTERVAL_MS);
}

function stopPolling() {
  isPolling = false;
  pollGeneration += 1;
  if (pollInterval !== null) {
    clearInterval(pollInterval);
    pollInterval = null;
  }
  setConnection('disconnected');
}

function setConnection(state) {
  connection = state;
  showStatus();
}

// The one place that decides the status line. A node that cannot work at all (no settings,
// polling stopped) says so first; then the job in hand (or why its updates fail); then an
// unreachable server, job updates that fail, a missing printer; otherwise the link's own state.
function showStatus() {
  if (connection === null) {
    return;
  }
  const updateWarning = updateProblem === null ? null
    : `The print server is not accepting job updates (${updateProblem})`;
  const warning = printerWarning();
  if (connection === 'unconfigured' || connection === 'disconnected') {
    setStatus(...CONNECTION_STATUS[connection]);
  } else if (currentProcessingJob !== null) {
    if (updateWarning !== null) {
      setStatus(updateWarning, 'warning');
    } else {
      setStatus(`Printing job ${currentProcessingJob.token}…`, 'success');
    }
  } else if (connection === 'unreachable') {
    setStatus(...CONNECTION_STATUS[connection]);
  } else if (updateWarning !== null) {
    setStatus(updateWarning, 'warning');
  } else if (warning !== null) {
    setStatus(warning, 'warning');
  } else {
    setStatus(...CONNECTION_STATUS[connection]);
  }
}

function showLastContact(date) {
  elements.lastContact.textContent = `Last contact ${date.toLocaleTimeString()}`;
}

async function onHeartbeatTick() {
  if (currentProcessingJob !== null || heartbeatInFlight) {
    return;
  }
  if (interruptedPrintsLeft) {
    await resolveInterruptedPrints();
  }
  await performHeartbeat();
}

async function performHeartbeat() {
  heartbeatInFlight = true;
  const generation = pollGeneration;
  let answer;
  try {
    const body = { printerId: config.printerUuid, ...(await agentMembers()) };
    answer = await sendJson('POST', `${config.serverUrl}/api/agent/heartbeat`, body, async (response) => {
      if (!response.ok) {
        throw new Error(`Heartbeat failed: ${response.status}`);
      }
      return response.json();
    });
  } catch (error) {
    log(`Heartbeat error: ${messageOf(error)}`, 'error');
    heartbeatInFlight = false;
    // An answer to a heartbeat sent before a save says nothing about the new settings.
    if (generation === pollGeneration) {
      setConnection('unreachable');
    }
    return;
  }
  heartbeatInFlight = false;
  showLastContact(new Date());
  if (generation === pollGeneration) {
    setConnection('linked');
  }
  const working = takeFirstJob(answer);
  if (!working && performance.now() - lastPrinterScan >= PRINTER_REFRESH_MS) {
    refreshPrinters({ quiet: true });
  }
}

// Takes the first job the page can report on, or else sends an unconfirmed take again; true when
// it started either. Jobs without a usable id cannot be reported, so each is logged and passed
// over; otherwise a server that keeps offering one would stop every job behind it for good.
function takeFirstJob(answer) {
  const jobs = Array.isArray(answer?.jobs) ? answer.jobs : [];
  let offered = null;
  for (const job of jobs) {
    if (!isPlainObject(job)) {
      log('Heartbeat error: Job record is not an object', 'error');
      continue;
    }
    const problem = idProblem(job.id);
    if (problem !== null) {
      log(`Skipped a job the agent cannot read: ${problem}`, 'error');
      continue;
    }
    offered = job;
    break;
  }
  // One job at a time: a job offered while another (or the same one) is in hand is left
  // to a later heartbeat rather than printed alongside it or twice.
  if (currentProcessingJob !== null) {
    return offered !== null;
  }
  // A job the server offers is pending there, whatever became of an earlier take of it.
  if (offered !== null && pendingTakes.some((take) => take.id === String(offered.id))) {
    processJob(offered);
    return true;
  }
  if (pendingTakes.length > 0) {
    processJob(pendingTakes[0].job, { retry: true }).then((taken) => {
      if (!taken && offered !== null && currentProcessingJob === null) {
        processJob(offered);
      }
    });
    return true;
  }
  if (offered !== null) {
    processJob(offered);
    return true;
  }
  return false;
}

// Why a job's id cannot be used to report on it, or null.
function idProblem(id) {
  if (id === undefined || id === null || id === '') {
    return 'it has no id';
  }
  if (typeof id !== 'string' && !(typeof id === 'number' && Number.isFinite(id))) {
    return 'its id must be a text or a number';
  }
  if (String(id).length > JOB_TEXT_LIMITS.id) {
    return `its id is longer than ${JOB_TEXT_LIMITS.id} characters`;
  }
  return null;
}

// Why the page cannot read a job that has a usable id, or null. Checked before any member is
// turned into text: a token nested 200,000 deep throws when it is.
function jobProblem(job) {
  for (const name of ['token', 'type', 'copies']) {
    const value = job[name];
    if (value !== undefined && value !== null && typeof value !== 'string' && typeof value !== 'number') {
      return `its ${name} must be a text or a number`;
    }
  }
  const filePath = job.file_path;
  if (filePath !== undefined && filePath !== null && typeof filePath !== 'string') {
    return 'its file_path must be a text';
  }
  for (const [name, limit] of Object.entries(JOB_TEXT_LIMITS)) {
    if (typeof job[name] === 'string' && job[name].length > limit) {
      return `its ${name} is longer than ${limit} characters`;
    }
  }
  if (job.options !== null && typeof job.options === 'object') {
    const shape = jsonShape(job.options);
    if (shape.depth > OPTIONS_DEPTH_LIMIT) {
      return 'its options are nested too deeply';
    }
    if (shape.nodes > OPTIONS_NODE_LIMIT || JSON.stringify(job.options).length > OPTIONS_CHARACTER_LIMIT) {
      return 'its options are too large';
    }
  }
  return null;
}

// The depth and the number of values of a JSON value, walked without recursion and given up as
// soon as either passes its limit.
function jsonShape(value) {
  const stack = [[value, 1]];
  let depth = 0;
  let nodes = 0;
  while (stack.length > 0) {
    const [item, level] = stack.pop();
    nodes += 1;
    depth = Math.max(depth, level);
    if (depth > OPTIONS_DEPTH_LIMIT || nodes > OPTIONS_NODE_LIMIT) {
      break;
    }
    if (item !== null && typeof item === 'object') {
      for (const child of Object.values(item)) {
        stack.push([child, level + 1]);
      }
    }
  }
  return { depth, nodes };
}

// Handles one job; a retry sends the "printing" update of a pending take again. Answers whether
// the job was taken (or finished without needing a take).
async function processJob(offered, { retry = false } = {}) {
  const problem = jobProblem(offered);
  // A job the page cannot read is reported under its id, and its token when that is readable.
  const job = problem === null ? offered
    : { id: offered.id, token: typeof offered.token === 'string' && offered.token.length <= JOB_TEXT_LIMITS.token
      ? offered.token : String(offered.id) };
  currentProcessingJob = job;
  showStatus();
  try {
    updateJobUI(job);
    if (!retry) {
      log(`Instruction received: Token ${job.token}`, 'info');
    }
    if (problem !== null) {
      await reportFailure(job, `The agent cannot read this job: ${problem}`);
      return;
    }
    if (wasPrinted(job)) {
      forgetPendingTake(job);
      await resendDone(job);
      return true;
    }
    const failure = refusalOf(job);
    if (failure !== null) {
      forgetPendingTake(job);
      await reportFailure(job, failure);
      return true;
    }
    const printer = targetPrinter();
    if (!retry) {
      log(`Routing to ${printer}...`, 'info');
    }
    const taken = await sendJobUpdate(job, { status: 'printing', printer_id: config.printerUuid });
    if (!taken.accepted) {
      const refused = taken.status >= 400 && taken.status <= 499;
      if (!taken.answered || (retry && !refused)) {
        // Perhaps recorded, perhaps not: the same update goes again at the next heartbeats. Only a
        // refusal ends that; a server error may have come from a proxy in front of a server that
        // did record the first one.
        if (rememberPendingTake(job)) {
          log(`Job ${job.token}: no answer to the printing update; trying again`, 'warning');
        }
        return false;
      }
      forgetPendingTake(job);
      // Printing without the server's agreement is how one job comes out again and again:
      // the server keeps offering a job it never saw taken.
      log(`Job ${job.token} not taken: the server did not accept the printing update (${taken.reason})`, 'warning');
      return false;
    }
    forgetPendingTake(job);
    await printAndReport(job, printer);
    return true;
  } finally {
    currentProcessingJob = null;
    showJobOutcome(job);
    showStatus();
  }
}

// ---- Pending takes ----

function loadPendingTakes() {
  try {
    const stored = JSON.parse(localStorage.getItem(PENDING_TAKES_KEY) ?? '[]');
    return Array.isArray(stored)
      ? stored.filter((take) => typeof take?.id === 'string' && isPlainObject(take.job)).slice(-PENDING_TAKES_LIMIT)
      : [];
  } catch {
    return [];
  }
}

function storePendingTakes() {
  try {
    localStorage.setItem(PENDING_TAKES_KEY, JSON.stringify(pendingTakes));
  } catch (error) {
    // Kept in memory all the same; only a reload would lose them.
    log(`Unconfirmed jobs could not be stored: ${messageOf(error)}`, 'warning');
  }
}

// Adds the job to the pending takes; false when it was there already.
function rememberPendingTake(job) {
  const id = String(job.id);
  if (pendingTakes.some((take) => take.id === id)) {
    return false;
  }
  // The job's members as received; each was checked against the limits above.
  const kept = {};
  for (const name of ['id', 'token', 'file_url', 'file_path', 'type', 'copies', 'options']) {
    if (job[name] !== undefined) {
      kept[name] = job[name];
    }
  }
  pendingTakes.push({ id, job: kept });
  while (pendingTakes.length > PENDING_TAKES_LIMIT) {
    const dropped = pendingTakes.shift();
    log(`Job ${dropped.job.token}: too many unconfirmed printing updates; no longer tried`, 'warning');
  }
  storePendingTakes();
  return true;
}

function forgetPendingTake(job) {
  const id = String(job.id);
  if (pendingTakes.some((take) => take.id === id)) {
    pendingTakes = pendingTakes.filter((take) => take.id !== id);
    storePendingTakes();
  }
}

// Receipt and label jobs carry the printer's own command language (ESC/POS, ZPL, EPL): they go
// to print_raw, which sends the bytes unchanged; every other job is a document for print_file.
// Both take the same web address, checked by refusalOf.
const RAW_JOB_TYPES = ['raw', 'escpos', 'zpl', 'epl'];

function isRawJob(job) {
  const type = typeof job.type === 'string' ? job.type.toLowerCase() : '';
  return RAW_JOB_TYPES.includes(type);
}

// A document job's options go to print_file exactly as received (print_file checks their
// members against the printer); a job without options, or with null, sends no options key.
function printCallFor(job, printer, jobToken) {
  const args = { filePath: job.file_url, printerName: printer, copies: copiesOf(job), jobToken };
  if (isRawJob(job)) {
    return { command: 'print_raw', args };
  }
  if (job.options != null) {
    args.options = job.options;
  }
  return { command: 'print_file', args };
}

// Why a job cannot be printed here at all, or null.
function refusalOf(job) {
  if (!isWebDocument(job.file_url)) {
    return REFUSED_DOCUMENT;
  }
  if (isLocalNetworkDocument(job.file_url, config.serverUrl)) {
    return REFUSED_LOCAL_DOCUMENT;
  }
  if (job.options != null && !isPlainObject(job.options)) {
    return REFUSED_OPTIONS;
  }
  // print_raw takes no options: printing the job without them would drop them without a word.
  if (isRawJob(job) && job.options != null && Object.keys(job.options).length > 0) {
    return REFUSED_RAW_OPTIONS;
  }
  if (!targetPrinter()) {
    return NO_PRINTER;
  }
  return null;
}

async function printAndReport(job, printer) {
  // Written before the print: a job the page could not remember would be printed again when the
  // server offers it again. The entry also holds what a page reloaded in the middle of the print
  // needs to report it: the token the program keeps the print's outcome under, and the job's card.
  const jobToken = newJobToken();
  try {
    recordPrinted(job, 'printing', {
      jobToken,
      token: cut(String(job.token ?? ''), RECENT_FIELD_LIMITS.token),
      printer,
      file_path: job.file_path ?? undefined,
      copies: copiesOf(job),
      type: job.type ?? undefined,
      options: cut(optionsSummary(job.options), RECENT_FIELD_LIMITS.options),
    });
  } catch (error) {
    await reportFailure(job, `Job ${job.token} not printed: the agent cannot record it (${messageOf(error)})`);
    return;
  }
  let result;
  try {
    const { command, args } = printCallFor(job, printer, jobToken);
    result = await invoke(command, args);
  } catch (error) {
    forgetPrinted(job);
    await reportFailure(job, messageOf(error));
    return;
  }
  log(`Hardware response: ${result}`, 'success');
  try {
    recordPrinted(job, 'done');
  } catch (error) {
    // The entry written before the print stays, so the job is still not printed again.
    log(`Printed jobs could not be stored: ${messageOf(error)}`, 'warning');
  }
  recordJobOutcome(job, printer, null);
  await reportDone(job);
}

async function reportDone(job) {
  // JSON leaves out a file_path that the job did not have.
  const update = await sendJobUpdate(job, { status: 'done', file_path: job.file_path });
  if (update.answered) {
    log(`Job ${job.token} finalized.`, 'success');
  }
  return update;
}

async function resendDone(job) {
  const update = await sendJobUpdate(job, { status: 'done', file_path: job.file_path });
  if (update.answered) {
    log(`Job ${job.token} was already printed; sent its result again`, 'warning');
  }
}

async function reportFailure(job, failure, printer = targetPrinter(), summary = undefined) {
  log(`Processing failed: ${failure}`, 'error');
  recordJobOutcome(job, printer, failure, summary);
  const update = await sendJobUpdate(job, { status: 'failed', error: failure });
  if (update.answered) {
    log(`Job ${job.token} marked failed on server.`, 'info');
  }
}

// The page's own clock in milliseconds: the time it has run, summed over every start, stored with
// the printed jobs. It only moves forward, and only while the page runs, so neither a wall clock
// set ahead (which would forget printed jobs) nor one set back (which would keep them for ever)
// changes what is remembered.
let clockBase = null;
const clockStart = performance.now();

function agentClock() {
  if (clockBase === null) {
    clockBase = readPrintedJobs().clock;
  }
  return clockBase + (performance.now() - clockStart);
}

// The stored record as { clock, jobs }; storage that cannot be read counts as empty. A list from
// an older version (ids with wall-clock times) is taken as printed now.
function readPrintedJobs() {
  let stored;
  try {
    stored = JSON.parse(localStorage.getItem(PRINTED_JOBS_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  if (Array.isArray(stored)) {
    return { clock: 0, jobs: stored.filter((entry) => typeof entry?.id === 'string').map((entry) => ({ id: entry.id, age: 0 })) };
  }
  const clock = Number.isFinite(stored?.clock) && stored.clock > 0 ? stored.clock : 0;
  const jobs = Array.isArray(stored?.jobs) ? stored.jobs.filter((entry) => typeof entry?.id === 'string' && Number.isFinite(entry.age)) : [];
  return { clock, jobs };
}

// The printed jobs, oldest first, without those older than a day of the page's own time.
function printedJobs() {
  const now = agentClock();
  return readPrintedJobs().jobs.filter((entry) => now - entry.age <= PRINTED_JOBS_KEEP_MS);
}

function wasPrinted(job) {
  const id = String(job.id);
  return printedJobs().some((entry) => entry.id === id);
}

// Stores the job as being printed (with what a reloaded page needs to report it) or printed (the
// newest PRINTED_JOBS_LIMIT kept); throws when storage refuses it.
function recordPrinted(job, state, inHand = {}) {
  const id = String(job.id);
  const entries = printedJobs().filter((entry) => entry.id !== id);
  entries.push(state === 'printing' ? { id, age: agentClock(), state, ...inHand } : { id, age: agentClock() });
  writePrintedJobs(entries);
}

// A name for one print that the program keeps its outcome under: random, so that no two prints of
// this or another start share one. getRandomValues works outside secure contexts too.
function newJobToken() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// Reports the prints that were in hand when the page went away: the program says how each ended,
// which is sent as if the page had seen it; a print it never saw failed. A print still running
// there is asked about again at the next tick.
async function resolveInterruptedPrints() {
  interruptedPrintsLeft = false;
  const inHand = printedJobs().filter((entry) => entry.state === 'printing');
  for (const entry of inHand) {
    let outcome;
    try {
      outcome = typeof entry.jobToken === 'string'
        ? await invoke('get_print_outcome', { jobToken: entry.jobToken }) : { state: 'unknown' };
    } catch (error) {
      // A program without the command knows no outcome.
      outcome = { state: 'unknown' };
    }
    if (outcome?.state === 'printing') {
      interruptedPrintsLeft = true;
      continue;
    }
    const job = { id: entry.id, token: typeof entry.token === 'string' ? entry.token : entry.id };
    for (const [name, kind] of [['file_path', 'string'], ['copies', 'number'], ['type', 'string']]) {
      if (typeof entry[name] === kind) {
        job[name] = entry[name];
      }
    }
    const printer = typeof entry.printer === 'string' ? entry.printer : '';
    const summary = typeof entry.options === 'string' ? entry.options : '';
    currentProcessingJob = job;
    showStatus();
    try {
      updateJobUI(job);
      log(`Job ${job.token} was in hand when the page was reloaded; asked the agent how its print ended`, 'warning');
      if (outcome?.state === 'done') {
        log(`Hardware response: ${outcome.message}`, 'success');
        try {
          recordPrinted(job, 'done');
        } catch (error) {
          log(`Printed jobs could not be stored: ${messageOf(error)}`, 'warning');
        }
        recordJobOutcome(job, printer, null, summary);
        await reportDone(job);
      } else {
        forgetPrinted(job);
        const failure = outcome?.state === 'failed' ? String(outcome.error) : INTERRUPTED;
        await reportFailure(job, failure, printer, summary);
      }
    } finally {
      currentProcessingJob = null;
      showJobOutcome(job);
      showStatus();
    }
  }
}

// A print that failed leaves no entry, so the job is printed when the server offers it again.
function forgetPrinted(job) {
  const id = String(job.id);
  try {
    writePrintedJobs(printedJobs().filter((entry) => entry.id !== id));
  } catch (error) {
    log(`Printed jobs could not be stored: ${messageOf(error)}`, 'warning');
  }
}

function writePrintedJobs(entries) {
  const record = { clock: agentClock(), jobs: entries.slice(-PRINTED_JOBS_LIMIT) };
  localStorage.setItem(PRINTED_JOBS_KEY, JSON.stringify(record));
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

// The print server picks the document's address, and what the download answers (refused, no
// reply, a document) would tell it which hosts and ports inside the store's network are open. So
// a document on this computer's or a private network's address is taken only from the print
// server's own host (any loopback name counts as the same host: they all mean this computer).
// Only literal addresses and "localhost" can be told here; a name that resolves to such an
// address is the native download's to refuse where it matters, after a redirect.
function isLocalNetworkDocument(fileUrl, serverUrl) {
  const documentHost = new URL(fileUrl).hostname;
  const documentKind = localAddressKind(documentHost);
  if (documentKind === null) {
    return false;
  }
  let serverHost = null;
  try {
    serverHost = new URL(serverUrl).hostname;
  } catch {
    return true;
  }
  if (serverHost === documentHost) {
    return false;
  }
  return !(documentKind === 'loopback' && localAddressKind(serverHost) === 'loopback');
}

// 'loopback', 'private' or 'link-local' for such a host as the URL parser writes it (IPv4 in
// dotted decimal whatever form it was typed in, IPv6 compressed in brackets), else null.
function localAddressKind(hostname) {
  const name = hostname.replace(/\.$/, '');
  if (name === 'localhost' || name.endsWith('.localhost')) {
    return 'loopback';
  }
  const ipv4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(name);
  if (ipv4) {
    return ipv4Kind(ipv4.slice(1, 5).map(Number));
  }
  if (name.startsWith('[') && name.endsWith(']')) {
    return ipv6Kind(name.slice(1, -1));
  }
  return null;
}

function ipv4Kind([a, b]) {
  // 0.0.0.0/8 reaches this computer on Linux.
  if (a === 127 || a === 0) return 'loopback';
  if (a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168)) return 'private';
  // 100.64.0.0/10, the shared address space of carrier-grade NAT: inside a provider's network.
  if (a === 100 && b >= 64 && b <= 127) return 'private';
  if (a === 169 && b === 254) return 'link-local';
  return null;
}

// The IPv4 address held in two 16-bit groups, as ipv4Kind reads it.
function ipv4Of(high, low) {
  return [high >> 8, high & 0xff, low >> 8, low & 0xff];
}

function ipv6Kind(text) {
  const groups = ipv6Groups(text);
  if (groups === null) return null;
  if (groups.slice(0, 7).every((group) => group === 0) && groups[7] <= 1) return 'loopback';  // ::1 and ::
  // Forms that carry an IPv4 address and reach it (through the host's stack or a translator):
  // IPv4-mapped ::ffff:a.b.c.d, IPv4-translated ::ffff:0:a.b.c.d, IPv4-compatible ::a.b.c.d, NAT64
  // 64:ff9b::/96 and its local-use 64:ff9b:1::/48, 6to4 2002:AABB:CCDD::/48 and Teredo 2001:0::/32,
  // whose client address is the last 32 bits inverted.
  const zeros = (from, to) => groups.slice(from, to).every((group) => group === 0);
  let embedded = null;
  if ((zeros(0, 5) && (groups[5] === 0xffff || groups[5] === 0)) || (zeros(0, 4) && groups[4] === 0xffff && groups[5] === 0)) {
    embedded = ipv4Of(groups[6], groups[7]);
  } else if (groups[0] === 0x64 && groups[1] === 0xff9b && (zeros(2, 6) || groups[2] === 1)) {
    embedded = ipv4Of(groups[6], groups[7]);
  } else if (groups[0] === 0x2002) {
    embedded = ipv4Of(groups[1], groups[2]);
  } else if (groups[0] === 0x2001 && groups[1] === 0) {
    embedded = ipv4Of(groups[6] ^ 0xffff, groups[7] ^ 0xffff);
  }
  if (embedded !== null) {
    return ipv4Kind(embedded);
  }
  if ((groups[0] & 0xfe00) === 0xfc00) return 'private';  // fc00::/7, unique local
  if ((groups[0] & 0xffc0) === 0xfe80) return 'link-local';  // fe80::/10
  return null;
}

// The eight 16-bit groups of an address in the URL parser's form (hexadecimal, "::" at most once).
function ipv6Groups(text) {
  const [head, tail] = text.split('::');
  const parse = (part) => (part ? part.split(':').map((group) => parseInt(group, 16)) : []);
  const first = parse(head);
  const last = tail === undefined ? [] : parse(tail);
  const zeros = 8 - first.length - last.length;
  if (zeros < 0 || (tail === undefined && zeros !== 0)) return null;
  return [...first, ...new Array(zeros).fill(0), ...last];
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
    log(PLAIN_HTTP_WARNING, 'warning');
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

// Sends one job update. Answers with { answered, accepted, reason }: whether any answer
// came, whether it had a 2xx status, and otherwise why not. A "done" or "failed" update
// without an answer is logged here; what an unaccepted "printing" update means is the
// caller's to say.
async function sendJobUpdate(job, body) {
  const url = `${config.serverUrl}/api/jobs/${encodeURIComponent(String(job.id))}`;
  let update;
  try {
    // The answer's body is not needed; it is let go at once rather than held until collected.
    const status = await sendJson('PATCH', url, body, (response) => {
      response.body?.cancel().catch(() => {});
      return response.status;
    });
    const accepted = status >= 200 && status <= 299;
    update = { answered: true, accepted, status, reason: accepted ? '' : `status ${status}` };
  } catch (error) {
    if (body.status !== 'printing') {
      log(`Failed to mark job ${body.status}: ${messageOf(error)}`, 'error');
    }
    update = { answered: false, accepted: false, status: 0, reason: messageOf(error) };
  }
  updateProblem = update.accepted ? null : update.reason;
  showStatus();
  return update;
}

// One JSON request to the print server, with the page's time limit covering the whole
// exchange, including the reading of the answer by readAnswer.
async function sendJson(method, url, body, readAnswer) {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    controller.abort(new Error(NO_ANSWER));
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
  } catch (error) {
    if (controller.signal.aborted) {
      throw new Error(NO_ANSWER);
    }
    // fetch rejects with a TypeError for every failure of the network, in each engine's words.
    if (error instanceof TypeError) {
      throw new Error(unreachable(messageOf(error)));
    }
    throw error;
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
  details.append(units);
  const summary = optionsSummary(job.options);
  if (summary) {
    const options = document.createElement('p');
    options.className = 'job-options';
    options.textContent = summary;
    details.append(options);
  }
  const source = document.createElement('p');
  source.className = 'file-path';
  source.textContent = 'Source: Cloud storage';
  details.append(source);

  const bar = document.createElement('div');
  bar.className = 'progress-bar';
  const fill = document.createElement('div');
  fill.className = 'progress-fill animate-progress';
  bar.append(fill);

  card.append(header, details, bar);
  elements.currentJob.replaceChildren(card);
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The words of the short form for each option value the native command knows; a value it does
// not know is shown as it came ("fit sideways"), and print_file refuses it with the reason.
const OPTION_WORDS = {
  orientation: { portrait: 'portrait', landscape: 'landscape' },
  duplex: { 'one-sided': 'one-sided', 'long-edge': 'duplex', 'short-edge': 'duplex short edge' },
  fit: { fit: 'fit to paper', shrink: 'shrink to paper', actual: 'actual size' },
  color: { color: 'color', monochrome: 'monochrome' },
};
// The order of the short form: what the sheet is first, then how the page sits on it.
const OPTION_ORDER = ['paper', 'orientation', 'duplex', 'fit', 'pages', 'color', 'tray'];

// A job's options in a short form for its card and the recent jobs, e.g.
// "A4 · duplex · actual size"; '' for no options or options that are not an object.
function optionsSummary(options) {
  if (!isPlainObject(options)) {
    return '';
  }
  const names = [...OPTION_ORDER.filter((name) => name in options),
    ...Object.keys(options).filter((name) => !OPTION_ORDER.includes(name))];
  return names.map((name) => optionWords(name, options[name])).join(' · ');
}

function optionWords(name, value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value) ?? String(value);
  if (name === 'paper') {
    if (typeof value === 'string') {
      return value;
    }
    if (isPlainObject(value) && typeof value.widthMm === 'number' && typeof value.heightMm === 'number') {
      return `${value.widthMm}×${value.heightMm} mm`;
    }
    return `paper ${text}`;
  }
  if (name === 'pages' || name === 'tray') {
    return `${name} ${text}`;
  }
  const words = Object.hasOwn(OPTION_WORDS, name) ? OPTION_WORDS[name] : {};
  return typeof value === 'string' && Object.hasOwn(words, value) ? words[value] : `${name} ${text}`;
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

// Records how a job ended (failure null for success) in the stored list and on its card; the
// options' short form is the job's own unless given.
function recordJobOutcome(job, printer, failure, summary = optionsSummary(job.options)) {
  const entry = {
    time: new Date().toISOString(),
    token: cut(String(job.token ?? ''), RECENT_FIELD_LIMITS.token),
    printer: cut(String(printer ?? ''), RECENT_FIELD_LIMITS.printer),
    outcome: failure === null ? 'done' : 'failed',
    error: failure === null ? '' : cut(String(failure), RECENT_FIELD_LIMITS.error),
    options: cut(summary, RECENT_FIELD_LIMITS.options),
  };
  lastOutcome = { job, entry };
  const jobs = [entry, ...loadRecentJobs()].slice(0, RECENT_JOBS_LIMIT);
  while (jobs.length > 1 && JSON.stringify(jobs).length > RECENT_JOBS_CHARACTERS) {
    jobs.pop();
  }
  try {
    localStorage.setItem(RECENT_JOBS_KEY, JSON.stringify(jobs));
  } catch (error) {
    log(`Recent jobs could not be stored: ${messageOf(error)}`, 'warning');
  }
  showRecentJobs();
  reportPageState();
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
    if (typeof entry.options === 'string' && entry.options !== '') {
      const options = document.createElement('p');
      options.className = 'job-options';
      options.textContent = entry.options;
      item.append(options);
    }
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

// ---- Which agent sends the heartbeat ----

// The program's version and platform, asked of the native side at the first heartbeat. A native
// side that cannot tell (one older than the command) stays "unknown" for the page's life.
let agentInfo = null;

// The heartbeat's members after printerId: agentVersion, platform and printerState, the target
// printer's status word as of the last scan, or "not installed".
async function agentMembers() {
  if (agentInfo === null) {
    try {
      const info = await invoke('get_agent_info', {});
      agentInfo = { version: String(info?.version ?? 'unknown'), platform: String(info?.platform ?? 'unknown') };
    } catch (error) {
      agentInfo = { version: 'unknown', platform: 'unknown' };
      log(`Agent version unknown: ${messageOf(error)}`, 'warning');
    }
  }
  const target = availablePrinters.find((printer) => String(printer.name) === config.targetPrinter);
  const printerState = target && typeof target.status === 'string' ? target.status : 'not installed';
  return { agentVersion: agentInfo.version, platform: agentInfo.platform, printerState };
}

// ---- The diagnostics bundle ----

// Hands the settings and recent jobs to the native side, which keeps them (the printer identifier
// cut to its last 4 characters) for the bundle that Help › Save diagnostics… writes. Only the
// program's own local pages may call the plug-in; elsewhere, or in an older program, nothing is kept.
function reportPageState() {
  const state = {
    settings: { serverUrl: config.serverUrl, printerUuid: config.printerUuid, targetPrinter: config.targetPrinter },
    recentJobs: loadRecentJobs(),
  };
  invoke('plugin:diagnostics|save_page_state', state).catch(() => {});
}

// ---- Test page ----

// Prints the built-in test page on the printer chosen in the selection list, through the same
// native print path as the jobs' documents.
async function printTestPage() {
  const printer = targetPrinter();
  if (!printer) {
    log('Test page: no output printer selected', 'warning');
    return;
  }
  log(`Printing a test page on ${printer}...`);
  try {
    const pdf = testPagePdf(printer, new Date());
    const result = await invoke('print_pdf_bytes', { pdfBase64: btoa(pdf), printerName: printer, copies: 1 });
    log(`Test page: ${result}`, 'success');
  } catch (error) {
    log(`Test page failed: ${messageOf(error)}`, 'error');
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
  const serverUrl = withoutTrailingSlash(elements.serverUrl.value.trim());
  const printerUuid = elements.printerUuid.value.trim();
  const problems = settingsProblems(serverUrl, printerUuid);
  showSettingsProblems(problems);
  if (problems.serverUrl !== null || problems.printerUuid !== null) {
    return;
  }

  config.serverUrl = serverUrl;
  config.printerUuid = printerUuid;
  // The target printer was stored when it was chosen; a save stores the one shown, unless
  // the list shows "Choose a printer" (the stored one is missing), which keeps the stored.
  config.targetPrinter = elements.printerSelect.value || config.targetPrinter;
  for (const [name, key] of Object.entries(STORAGE_KEYS)) {
    localStorage.setItem(key, config[name]);
  }
  elements.serverUrl.value = serverUrl;

  elements.settingsPanel.classList.add('hidden');
  log('Configuration saved.', 'success');
  reportPageState();
  warnIfPlainHttp(config.serverUrl);
  stopPolling();
  startPolling();
}

// What is wrong with each setting, as the text shown next to its field, or null.
function settingsProblems(serverUrl, printerUuid) {
  return {
    serverUrl: isServerAddress(serverUrl) ? null : SERVER_URL_PROBLEM,
    printerUuid: printerUuid ? null : PRINTER_UUID_PROBLEM,
  };
}

function showSettingsProblems(problems) {
  showFieldProblem(elements.serverUrl, elements.serverUrlError, problems.serverUrl);
  showFieldProblem(elements.printerUuid, elements.printerUuidError, problems.printerUuid);
}

function showFieldProblem(input, message, problem) {
  message.textContent = problem ?? '';
  message.classList.toggle('hidden', problem === null);
  input.setAttribute('aria-invalid', String(problem !== null));
}

// Only an absolute http or https address: anything else ("print.example.com", a path)
// would be resolved against this page's own origin and never reach the print server.
function isServerAddress(text) {
  if (!/^https?:\/\//i.test(text)) {
    return false;
  }
  try {
    const url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.host !== '';
  } catch {
    return false;
  }
}

// The request paths begin with "/", so the address must not end with one.
function withoutTrailingSlash(text) {
  return text.replace(/\/+$/, '');
}

function setStatus(text, kind) {
  elements.status.textContent = text;
  elements.status.className = `status status-${kind}`;
}

// kind is one of success, warning, error and info; the stylesheet colours the entry by it.
function log(message, kind = 'info') {
  const entry = document.createElement('div');
  entry.className = `log-entry log-${kind}`;
  const time = document.createElement('span');
  time.className = 'time';
  time.textContent = `[${new Date().toLocaleTimeString()}]`;
  entry.append(time, ` ${cut(message, LOG_LINE_LIMIT)}`);
  elements.log.prepend(entry);
  while (elements.log.childElementCount > LOG_LIMIT) {
    elements.log.lastElementChild.remove();
  }
}

// The text itself, or its first `limit` characters and an ellipsis.
function cut(text, limit) {
  return text.length <= limit ? text : `${text.slice(0, limit)}…`;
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
