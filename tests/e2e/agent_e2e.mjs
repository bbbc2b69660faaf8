#!/usr/bin/env node
// End to end in the agent: the embedded page in the real window (corvanta-testapp under X), its
// bridge, the command table and the print pipeline with real PowerShell 7 and the print fixture,
// against the reference print server on loopback.
//
// The window opens a loopback "dashboard" whose only page sends it on to the local page
// (corvanta://localhost/index.html). The test app's plug-in then loads /local-cases.js from that
// server into the local page; that script acts as the user (picks the target printer, enters the
// server address and printer identifier, presses "Save & Connect") and posts the page's printer
// list and log back to the test. The rest is the page's own work: heartbeat, print_file, the two
// job updates.
//
// With CORVANTA_E2E_PRINT_SYSTEM=cups the same flow prints through the platform's own print system
// instead: a private cupsd (corvanta-private-cups, named by CORVANTA_PRIVATE_CUPS) with two
// recording queues, and the document must reach the target queue byte for byte; a second job of
// type ZPL then goes through print_raw, and its label must reach the queue byte for byte too.
//
// Exit status: 0 passed, 1 failed, 77 skipped (no DISPLAY, no pwsh, Node older than 20, no test app;
// for CUPS: not root or no private cupsd tool).
// Every wait is bounded; a watchdog ends the run after WATCHDOG_MS whatever happens, and the test
// app runs in its own process group, which is killed (WebKit helpers and PowerShell included) and
// checked to be empty before the test ends.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE_DIR = path.resolve(HERE, '../..');
const TESTAPP = process.env.CORVANTA_TESTAPP ?? '';
const FLOW_LIMIT_MS = 120_000;
const WATCHDOG_MS = 180_000;
const T0 = Date.now();
const elapsed = (at = Date.now()) => ((at - T0) / 1000).toFixed(1);

const PRINTER_UUID = 'e2e-node-7f3c';
const CUPS_MODE = process.env.CORVANTA_E2E_PRINT_SYSTEM === 'cups';
const PRIVATE_CUPS = process.env.CORVANTA_PRIVATE_CUPS ?? '';
// CUPS queue names hold no spaces.
const TARGET_PRINTER = CUPS_MODE ? 'Label_Printer' : 'Label Printer';
// Two online printers; the job must go to the second one, which the page only uses because its
// saved "Target Printer" says so.
const FIXTURE = {
  printers: [
    { Name: 'Office', PrinterStatus: 0, WorkOffline: false },
    { Name: TARGET_PRINTER, PrinterStatus: 0, WorkOffline: false },
  ],
  queues: {},
  print: { verb: 'succeed', statuses: ['Spooling', 'Printing'], firstJobId: 100 },
};

function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(77);
}

function findPwsh() {
  const candidates = [process.env.CORVANTA_PWSH, path.join(os.homedir(), '.dotnet/tools/pwsh')];
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    if (dir) candidates.push(path.join(dir, 'pwsh'));
  }
  return candidates.find((candidate) => {
    if (!candidate) return false;
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// ---- The loopback dashboard: forwards the window to the local page, serves the user script ----

// Runs inside the agent page. Bounded: gives up (and says so) after 60 s without printers.
const LOCAL_CASES = String.raw`
(function () {
  var dashboard = '{dashboard}';
  function post(name, value) {
    return fetch(dashboard + '/report', { method: 'POST', body: JSON.stringify({ name: name, value: value }) });
  }
  function snapshot() {
    return {
      href: location.href,
      bridge: typeof (window.corvanta && window.corvanta.invoke),
      status: document.getElementById('status').textContent,
      printers: Array.from(document.querySelectorAll('#printer-list .printer-item')).map(function (item) {
        return item.textContent.trim();
      }),
      options: Array.from(document.getElementById('printer-select').options).map(function (o) { return o.value; }),
      selected: document.getElementById('printer-select').value,
      stored: {
        serverUrl: localStorage.getItem('sp_server_url'),
        printerUuid: localStorage.getItem('sp_printer_uuid'),
        targetPrinter: localStorage.getItem('sp_target_printer'),
      },
      // Newest first, as the page shows it; the time stamp is left out.
      log: Array.from(document.querySelectorAll('#log .log-entry')).map(function (entry) {
        return entry.lastChild.textContent.trim();
      }),
    };
  }
  var started = Date.now();
  var waitForPrinters = setInterval(function () {
    var select = document.getElementById('printer-select');
    if (select && select.options.length >= 3) {
      clearInterval(waitForPrinters);
      post('before-save', snapshot()).then(function () {
        select.value = '{target}';
        select.dispatchEvent(new Event('change'));
        document.getElementById('server-url').value = '  {server}  ';
        document.getElementById('printer-uuid').value = '{uuid}';
        document.getElementById('save-settings').click();
        setInterval(function () { post('page', snapshot()); }, 500);
      });
    } else if (Date.now() - started > 60000) {
      clearInterval(waitForPrinters);
      post('no-printers', snapshot());
    }
  }, 100);
})();
`;

function startDashboard() {
  const reports = new Map();
  const listeners = new Set();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const headers = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
      const route = req.url.split('?')[0];
      if (req.method === 'POST' && route === '/report') {
        try {
          const { name, value } = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          reports.set(name, value);
          for (const listener of listeners) listener();
        } catch {
          // A report that is not JSON is ignored; the test then times out with what it has.
        }
        res.writeHead(200, { ...headers, 'Content-Type': 'text/plain' });
        res.end('ok');
      } else if (req.method === 'GET' && route === '/default/dashboard') {
        res.writeHead(200, { ...headers, 'Content-Type': 'text/html; charset=utf-8' });
        res.end("<!doctype html><script>location.href = 'corvanta://localhost/index.html';</script>");
      } else if (req.method === 'GET' && route === '/local-cases.js') {
        res.writeHead(200, { ...headers, 'Content-Type': 'text/javascript' });
        res.end(dashboard.localCases);
      } else {
        res.writeHead(404, { ...headers, 'Content-Type': 'text/plain' });
        res.end('not found');
      }
    });
  });
  const dashboard = {
    reports,
    localCases: '',
    origin: '',
    // Resolves with the first report for which `test(reports)` gives a value; rejects after limitMs.
    waitFor(test, limitMs, what) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const value = test(reports);
          if (value) {
            listeners.delete(check);
            clearTimeout(timer);
            resolve(value);
          }
        };
        const timer = setTimeout(() => {
          listeners.delete(check);
          reject(new Error(`${what}: not within ${limitMs / 1000} s; last page report: ` +
                           JSON.stringify(reports.get('page') ?? reports.get('no-printers') ?? null)));
        }, limitMs);
        listeners.add(check);
        check();
      });
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      dashboard.origin = `http://127.0.0.1:${server.address().port}`;
      resolve(dashboard);
    });
  });
}

// ---- The agent in its own process group ----

function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
}

function startAgent(env, cwd) {
  const child = spawn(TESTAPP, [], { cwd, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const agent = { child, output: '', pid: child.pid };
  // Each chunk with the seconds since the test began, to tell a slow step from a stuck one.
  const keep = (data) => { agent.output += `[${elapsed()}] ${data}`; };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  child.on('error', (error) => { agent.output += `\nspawn error: ${error.message}\n`; });
  return agent;
}

// Kills the whole group (the window, WebKit's helpers, PowerShell) and waits until it is empty.
async function stopAgent(agent) {
  if (!agent?.pid) return true;
  try {
    process.kill(-agent.pid, 'SIGKILL');
  } catch {
    // Already gone.
  }
  const deadline = Date.now() + 10_000;
  while (groupAlive(agent.pid) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return !groupAlive(agent.pid);
}

// Starts the private cupsd with the two queues; resolves with its process, CUPS_SERVER and the
// folder each queue records to. It stops when its standard input closes.
function startPrivateCups() {
  const child = spawn(PRIVATE_CUPS, ['Office=recorder', `${TARGET_PRINTER}=recorder`], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('the private cupsd did not start within 30 s')), 30_000);
    child.on('exit', (code) => reject(new Error(`the private cupsd tool ended (status ${code})`)));
    child.stdout.on('data', (data) => {
      text += data;
      if (!text.includes('READY\n')) return;
      clearTimeout(timer);
      const lines = text.split('\n');
      const server = lines.find((line) => line.startsWith('CUPS_SERVER=')).slice('CUPS_SERVER='.length);
      const queues = Object.fromEntries(lines.filter((line) => line.startsWith('QUEUE ')).map((line) => {
        const [, name, folder] = line.split(' ');
        return [name, folder];
      }));
      resolve({ child, server, queues, stop: () => child.stdin.end() });
    });
  });
}

// ---- The test ----

async function main() {
  if (!process.env.DISPLAY) skip('no DISPLAY (run under xvfb-run -a)');
  if (Number(process.versions.node.split('.')[0]) < 20) skip(`Node ${process.versions.node} is older than 20`);
  const pwsh = findPwsh();
  if (!pwsh && !CUPS_MODE) skip('PowerShell 7 (pwsh) is not installed');
  if (CUPS_MODE && process.getuid() !== 0) skip('the private cupsd needs root');
  if (CUPS_MODE && (!PRIVATE_CUPS || !fs.existsSync(PRIVATE_CUPS))) skip(`no private cupsd tool at "${PRIVATE_CUPS}"`);
  const { makePdf, makeRawDocument } = await import(path.join(SOURCE_DIR, 'tools/print-server/server.mjs'));
  if (!TESTAPP || !fs.existsSync(TESTAPP)) skip(`no test app at "${TESTAPP}" (set CORVANTA_TESTAPP)`);

  const { startPrintServer } = await import(path.join(SOURCE_DIR, 'tools/print-server/server.mjs'));

  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanta-e2e-'));
  const tmp = path.join(home, 'tmp');
  fs.mkdirSync(tmp);
  const fixturePath = path.join(home, 'printers.json');
  fs.writeFileSync(fixturePath, JSON.stringify(FIXTURE, null, 2));

  let agent = null;
  let printServer = null;
  let dashboard = null;
  let cups = null;
  let groupGone = true;
  let stopped = false;
  const stopAll = async () => {
    if (stopped) return;
    stopped = true;
    groupGone = await stopAgent(agent);
    await printServer?.close();
    await dashboard?.close();
    cups?.stop();
  };
  const onSignal = (signal) => {
    if (agent?.pid) {
      try { process.kill(-agent.pid, 'SIGKILL'); } catch { /* gone */ }
    }
    console.error(`e2e: stopped by ${signal}`);
    fs.rmSync(home, { recursive: true, force: true });
    process.exit(1);
  };
  process.on('SIGTERM', onSignal);
  process.on('SIGINT', onSignal);
  const watchdog = setTimeout(() => {
    if (agent?.pid) {
      try { process.kill(-agent.pid, 'SIGKILL'); } catch { /* gone */ }
    }
    console.error(`e2e: watchdog: the run took longer than ${WATCHDOG_MS / 1000} s`);
    fs.rmSync(home, { recursive: true, force: true });
    process.exit(1);
  }, WATCHDOG_MS);

  try {
    printServer = await startPrintServer({ printerIds: [PRINTER_UUID] });
    const job = printServer.queueJob({ type: 'label' });
    // Through CUPS a label job follows: the page routes it to print_raw.
    const rawJob = CUPS_MODE ? printServer.queueJob({ type: 'ZPL' }) : null;
    const jobs = rawJob ? [job, rawJob] : [job];
    dashboard = await startDashboard();
    dashboard.localCases = LOCAL_CASES.replaceAll('{dashboard}', dashboard.origin)
      .replaceAll('{server}', printServer.url).replaceAll('{uuid}', PRINTER_UUID)
      .replaceAll('{target}', TARGET_PRINTER);

    const env = {
      ...process.env,
      CORVANTA_TEST_DASHBOARD_ORIGIN: dashboard.origin,
      CORVANTA_PRINT_FIXTURE: fixturePath,
      CORVANTA_PWSH: pwsh ?? '',
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      TMPDIR: tmp,
      PATH: CUPS_MODE ? process.env.PATH ?? ''
        : [path.join(SOURCE_DIR, 'tests/powershell'), path.dirname(pwsh), process.env.PATH ?? ''].join(path.delimiter),
      NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    };
    if (CUPS_MODE) {
      cups = await startPrivateCups();
      env.CUPS_SERVER = cups.server;
      env.CORVANTA_TEST_PRINT_SYSTEM = 'product';
    }
    agent = startAgent(env, home);
    const exited = new Promise((resolve) => agent.child.on('exit', (code, signal) => resolve({ code, signal })));

    // The page listed the fixture's printers through the bridge before anything was saved.
    const before = await Promise.race([
      dashboard.waitFor((r) => r.get('before-save') ?? r.get('no-printers'), 60_000, 'the local page and its printers'),
      exited.then(({ code, signal }) => {
        throw new Error(`the agent ended early (status ${code}, signal ${signal})`);
      }),
    ]);
    assert.equal(before.href, 'corvanta://localhost/index.html');
    assert.equal(before.bridge, 'function');
    // CUPS lists its queues by name.
    const listed = CUPS_MODE ? [TARGET_PRINTER, 'Office'] : ['Office', TARGET_PRINTER];
    // Nothing chosen yet: the list asks for a choice instead of showing the first printer.
    assert.deepEqual(before.options, ['', ...listed]);
    assert.deepEqual(before.printers, listed.map((name) => `🖨️${name}`));
    assert.equal(before.status, 'Configuration Required');
    assert.ok(before.log.includes('Found 2 local printer(s)'), JSON.stringify(before.log));

    // Saved, polled, printed, reported: the page logs "finalized" only after the "done" update
    // was answered.
    const page = await dashboard.waitFor((r) => {
      const report = r.get('page');
      const ended = report?.log.filter((line) => line.startsWith('Job ') && /finalized|marked failed/.test(line)) ?? [];
      return ended.length >= jobs.length && report;
    }, FLOW_LIMIT_MS, 'the jobs to be finished');
    const log = [...page.log].reverse();
    assert.deepEqual(page.stored, { serverUrl: printServer.url, printerUuid: PRINTER_UUID, targetPrinter: TARGET_PRINTER });
    assert.equal(page.status, 'Linked & Scanning');
    const flow = log.slice(log.indexOf('Configuration saved.'));
    assert.deepEqual(flow, [
      'Configuration saved.',
      'Starting cloud telemetry loop...',
      ...jobs.flatMap((printed) => [
        `Instruction received: Token ${printed.token}`,
        `Routing to ${TARGET_PRINTER}...`,
        `Hardware response: Successfully printed to ${TARGET_PRINTER}`,
        `Job ${printed.token} finalized.`,
      ]),
    ], JSON.stringify(log));

    // What the server recorded. The heartbeat names the agent by the program's own version, as
    // --version prints it, its platform and the target printer's status word.
    const version = /^corvanta (\S+)\n$/.exec(execFileSync(TESTAPP, ['--version'], { encoding: 'utf8' }))?.[1];
    assert.ok(version, 'no version from --version');
    const named = { agentVersion: version, platform: 'linux', printerState: 'Ready' };
    const heartbeats = printServer.apiRequests('heartbeat');
    assert.ok(heartbeats.length >= 1, 'no heartbeat');
    for (const heartbeat of heartbeats) {
      assert.equal(heartbeat.method, 'POST');
      assert.equal(heartbeat.path, '/api/agent/heartbeat');
      assert.equal(heartbeat.headers['content-type'], 'application/json');
      assert.equal(heartbeat.headers.origin, 'corvanta://localhost');
      assert.equal(heartbeat.headers.cookie, undefined);
      assert.deepEqual(heartbeat.body, { printerId: PRINTER_UUID, ...named });
    }
    assert.deepEqual(printServer.nodes().map(({ lastSeen, ...node }) => node), [{ printerId: PRINTER_UUID, ...named }]);
    const updates = printServer.apiRequests('job-update');
    assert.deepEqual(updates.map((r) => [r.method, r.path, r.bodyText]), jobs.flatMap((printed) => [
      ['PATCH', `/api/jobs/${printed.id}`, JSON.stringify({ status: 'printing', printer_id: PRINTER_UUID })],
      ['PATCH', `/api/jobs/${printed.id}`, JSON.stringify({ status: 'done', file_path: printed.file_path })],
    ]));
    // The document came from the server by PowerShell's Invoke-WebRequest, after "printing" and
    // before "done".
    const downloads = printServer.requests.filter((r) => r.method === 'GET' && job.file_url.endsWith(r.path));
    assert.equal(downloads.length, 1, JSON.stringify(downloads.map((r) => r.path)));
    if (!CUPS_MODE) assert.match(downloads[0].headers['user-agent'] ?? '', /PowerShell\/7/);
    const order = printServer.requests.filter((r) => r.method !== 'OPTIONS');
    const at = (record) => order.indexOf(record);
    assert.ok(at(updates[0]) < at(downloads[0]) && at(downloads[0]) < at(updates[1]), 'download outside printing..done');

    if (CUPS_MODE) {
      // CUPS delivered the document once, to the target queue only, as the server sent it; the
      // staged download was deleted after the successful print.
      const recorded = (queue) => fs.readdirSync(cups.queues[queue]).filter((name) => name.endsWith('.data'));
      assert.deepEqual(recorded('Office'), []);
      // Job files are named by CUPS job ID, so the label is the second in number order.
      const received = recorded(TARGET_PRINTER).sort((a, b) => parseInt(a.replace(/\D/g, ''), 10) - parseInt(b.replace(/\D/g, ''), 10));
      assert.equal(received.length, 2);
      const sent = makePdf(decodeURIComponent(path.basename(new URL(job.file_url).pathname, '.pdf')));
      assert.deepEqual(fs.readFileSync(path.join(cups.queues[TARGET_PRINTER], received[0])), sent);
      const label = makeRawDocument('zpl', decodeURIComponent(path.basename(new URL(rawJob.file_url).pathname, '.zpl')));
      assert.deepEqual(fs.readFileSync(path.join(cups.queues[TARGET_PRINTER], received[1])), label);
      assert.deepEqual(fs.readdirSync(tmp).filter((name) => name.startsWith('sp_')), []);
    } else {
    // The print verb printed the job once on the target printer, from the staged download, which
    // was deleted after the successful print; the job went through the fixture's queue and left it.
    const printLog = fs.readFileSync(`${fixturePath}.log`, 'utf8').trim().split('\n').map((line) => line.split('\t'));
    assert.equal(printLog.length, 1, JSON.stringify(printLog));
    for (const [route, printer, file] of printLog) {
      assert.equal(route, 'verb');
      assert.equal(printer, TARGET_PRINTER);
      assert.equal(path.dirname(file), tmp);
      assert.match(path.basename(file), /^sp_job_.+\.pdf$/);
    }
    assert.deepEqual(fs.readdirSync(tmp).filter((name) => name.startsWith('sp_job_')), []);
    const state = JSON.parse(fs.readFileSync(`${fixturePath}.state.json`, 'utf8'));
    assert.deepEqual(state.queues[TARGET_PRINTER] ?? [], []);
    assert.equal(state.nextId, FIXTURE.print.firstJobId + 1);
    }

    // Nothing more reached the server about the finished job.
    await stopAll();
    assert.ok(groupGone, 'processes of the agent outlived the test');
    assert.equal(printServer.apiRequests('job-update').length, 2 * jobs.length);
    console.log(`PASSED: ${job.token} printed on "${TARGET_PRINTER}" (${CUPS_MODE ? 'CUPS' : 'PowerShell'}) through the agent's window in ` +
                `${elapsed()} s (${heartbeats.length} heartbeat(s))`);
  } catch (error) {
    console.error(`FAILED: ${error.stack ?? error}`);
    if (agent?.output) console.error(`---- agent output ----\n${agent.output}`);
    if (printServer) {
      console.error('---- print server requests ----');
      for (const r of printServer.requests) console.error(`[${elapsed(r.receivedAt)}] ${r.method} ${r.path} ${r.bodyText}`);
    }
    for (const suffix of ['.log', '.state.json']) {
      if (fs.existsSync(fixturePath + suffix)) console.error(`---- fixture${suffix} ----\n${fs.readFileSync(fixturePath + suffix, 'utf8')}`);
    }
    process.exitCode = 1;
  } finally {
    await stopAll();
    clearTimeout(watchdog);
    if (!groupGone) {
      console.error('FAILED: processes of the agent outlived the test');
      process.exitCode = 1;
    }
    fs.rmSync(home, { recursive: true, force: true });
  }
}

await main();
