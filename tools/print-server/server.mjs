// Reference print server for the print agent page: answers heartbeats with queued jobs,
// takes job updates, serves small PDFs and records every request. Loopback only; for tests
// and demos. Usable as a module (startPrintServer) and from the command line.

import { readFileSync } from 'node:fs';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

const JOB_STATES = new Set(['printing', 'done', 'failed']);

// The demo dashboard: a stand-in for the hosted store dashboard, at the path the agent's window
// opens. Read once at start; served to any caller as plain files.
const DEMO_DIR = new URL('./demo/', import.meta.url);
const DEMO_FILES = new Map([
  ['/default/dashboard', ['dashboard.html', 'text/html; charset=utf-8']],
  ['/default/dashboard.js', ['dashboard.js', 'text/javascript; charset=utf-8']],
  ['/default/dashboard.css', ['dashboard.css', 'text/css; charset=utf-8']],
]);
function demoFile(path) {
  const entry = DEMO_FILES.get(path);
  if (!entry) {
    return null;
  }
  return { body: readFileSync(new URL(entry[0], DEMO_DIR)), type: entry[1] };
}

// Builds a one-page PDF that names the document, with a correct cross-reference table so
// that strict readers accept it.
export function makePdf(title) {
  const text = String(title).replace(/[\\()]/g, (c) => `\\${c}`).replace(/[^\x20-\x7e]/g, '?');
  const stream = `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) {
    pdf += `${String(offset).padStart(10, '0')} 00000 n \n`;
  }
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

// Job types whose document is the printer's own command language rather than a PDF.
export const RAW_JOB_TYPES = ['raw', 'escpos', 'zpl', 'epl'];

// A short sample in each raw language, naming the document: an ESC/POS receipt ending in a paper
// cut, a ZPL label, an EPL label. "raw" jobs get the ESC/POS receipt.
export function makeRawDocument(kind, title) {
  const text = String(title).replace(/[^\x20-\x7e]/g, '?');
  switch (kind) {
    case 'zpl':
      return Buffer.from(`^XA^CF0,40^FO40,40^FD${text.replace(/[\^~]/g, '?')}^FS^XZ\n`, 'latin1');
    case 'epl':
      return Buffer.from(`\nN\nA40,40,0,3,1,1,N,"${text.replace(/["\\]/g, '?')}"\nP1\n`, 'latin1');
    default:
      return makeReceipt([text]);
  }
}

// ESC @ (reset), the lines, a few line feeds and GS V 65 3 (feed and full cut).
export function makeReceipt(lines) {
  const body = lines.map((line) => `${String(line).replace(/[^\x20-\x7e]/g, '?')}\n`).join('');
  return Buffer.concat([Buffer.from([0x1b, 0x40]), Buffer.from(body, 'latin1'), Buffer.from('\n\n\n'),
    Buffer.from([0x1d, 0x56, 0x41, 0x03])]);
}

// What is wrong with a job as a caller of the admin route describes it, or null. Only the form is
// checked: the agent's print_file judges the options' members against the printer.
export function jobProblem(fields) {
  if (fields === null || typeof fields !== 'object' || Array.isArray(fields)) {
    return 'a job must be a JSON object';
  }
  const { options } = fields;
  if (options !== undefined && options !== null && (typeof options !== 'object' || Array.isArray(options))) {
    return `options must be an object, got ${Array.isArray(options) ? 'an array' : typeof options}`;
  }
  return null;
}

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/**
 * Starts a print server on loopback.
 *
 * options.port      port to listen on (0 picks a free one)
 * options.host      loopback address to bind, 127.0.0.1 unless given
 * options.basePath  path prefix the API lives under, e.g. "/tenant" ("" by default)
 * options.printerIds  when given, heartbeats from any other printerId are answered 404
 *
 * Answers can be scripted per route ("heartbeat" or "job-update") with server.script();
 * each scripted answer is used once, in order, before the default behaviour applies:
 *   { status: 503 }                  answer with that status and an empty JSON object
 *   { status: 200, rawBody: 'x' }    answer with a body that is not JSON
 *   { body: { jobs: [...] } }        answer with this JSON body
 *   { delayMs: 8000 }                wait, then answer as scripted (or by default)
 *   { hold: true }                   wait until server.release() is called
 *   { hang: true }                   never answer (the connection stays open until close)
 *   { destroy: true }                close the connection without an HTTP answer
 *   { dropAnswer: true }             handle the request as by default, then close the connection
 *                                    without an HTTP answer (the update is recorded, its answer lost)
 */
export async function startPrintServer(options = {}) {
  const host = options.host ?? '127.0.0.1';
  // A test server with open CORS and an unauthenticated admin route stays on this machine.
  if (!/^(127\.\d+\.\d+\.\d+|::1|localhost)$/.test(host)) {
    throw new Error(`refusing to listen on ${host}: the reference print server is for loopback only`);
  }
  const basePath = options.basePath ?? '';
  const knownPrinters = options.printerIds ? new Set(options.printerIds) : null;

  const jobs = [];
  // The nodes that sent a heartbeat, by printerId: which agent each runs and how its printer was.
  const nodes = new Map();
  const requests = [];
  const scripts = { heartbeat: [], 'job-update': [] };
  const held = [];
  const waiters = [];
  let nextJobNumber = 1;

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const bodyText = Buffer.concat(chunks).toString('utf8');
      const parsed = parseJson(bodyText);
      const record = {
        method: req.method,
        path: req.url,
        headers: req.headers,
        bodyText,
        body: parsed.ok ? parsed.value : undefined,
        receivedAt: Date.now(),
      };
      requests.push(record);
      for (const waiter of [...waiters]) {
        if (waiter.predicate(record)) {
          waiters.splice(waiters.indexOf(waiter), 1);
          clearTimeout(waiter.timer);
          waiter.resolve(record);
        }
      }
      handle(req, res, record).catch((error) => {
        if (!res.headersSent) {
          send(req, res, 500, { error: String(error) });
        }
      });
    });
  });

  // Any origin may call: the page runs at the program's own local origin, which differs
  // from the server's, and this server only ever listens on loopback.
  function corsHeaders(req) {
    return {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      Vary: 'Origin',
    };
  }

  function send(req, res, status, body, raw) {
    const payload = raw ?? JSON.stringify(body);
    res.writeHead(status, {
      ...corsHeaders(req),
      'Content-Type': raw === undefined ? 'application/json' : 'text/plain; charset=utf-8',
      'Content-Length': Buffer.byteLength(payload),
    });
    res.end(payload);
  }

  function routeOf(method, path) {
    if (!path.startsWith(`${basePath}/`)) {
      return null;
    }
    const rest = path.slice(basePath.length);
    if (rest === '/api/agent/heartbeat' && method === 'POST') {
      return { name: 'heartbeat' };
    }
    const match = /^\/api\/jobs\/([^/]+)$/.exec(rest);
    if (match && method === 'PATCH') {
      return { name: 'job-update', id: decodeURIComponent(match[1]) };
    }
    const file = /^\/files\/([^/]+)\.pdf$/.exec(rest);
    if (file && (method === 'GET' || method === 'HEAD')) {
      return { name: 'file', title: decodeURIComponent(file[1]) };
    }
    const raw = /^\/files\/([^/]+)\.(raw|escpos|zpl|epl)$/.exec(rest);
    if (raw && (method === 'GET' || method === 'HEAD')) {
      return { name: 'file', title: decodeURIComponent(raw[1]), kind: raw[2] };
    }
    return null;
  }

  async function handle(req, res, record) {
    const path = req.url.split('?')[0];

    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...corsHeaders(req),
        'Access-Control-Allow-Methods': 'GET, POST, PATCH, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? 'Content-Type',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }

    if (path.startsWith('/_admin/')) {
      handleAdmin(req, res, path, record);
      return;
    }

    const demo = req.method === 'GET' || req.method === 'HEAD' ? demoFile(path) : null;
    if (demo) {
      res.writeHead(200, { 'Content-Type': demo.type, 'Content-Length': demo.body.length, 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : demo.body);
      return;
    }

    const route = routeOf(req.method, path);
    if (route === null) {
      send(req, res, 404, { error: 'Not found' });
      return;
    }
    if (route.name === 'file') {
      // A slow document (real time), e.g. for a print interrupted while it downloads.
      const delayMs = Number(new URL(req.url, 'http://x').searchParams.get('delayMs') ?? 0);
      if (delayMs > 0) {
        await new Promise((resolve) => setTimeout(resolve, Math.min(delayMs, 120000)));
      }
      const body = route.kind ? makeRawDocument(route.kind, route.title) : makePdf(route.title);
      const type = route.kind ? 'application/octet-stream' : 'application/pdf';
      res.writeHead(200, { ...corsHeaders(req), 'Content-Type': type, 'Content-Length': body.length });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }

    let scripted = scripts[route.name].shift() ?? {};
    if (scripted.hold) {
      const replacement = await new Promise((resolve) => held.push({ route: route.name, resolve }));
      scripted = { ...scripted, hold: false, ...replacement };
    }
    if (scripted.destroy) {
      // Bytes that are not HTTP, then close: the client gets no answer. A bare close is not
      // enough, as browsers silently resend a request whose reused connection closed early.
      req.socket.end('NOT HTTP\r\n\r\n');
      return;
    }
    if (scripted.hang) {
      return;
    }
    if (scripted.delayMs) {
      await new Promise((resolve) => setTimeout(resolve, scripted.delayMs));
    }
    if (res.destroyed) {
      return;
    }
    if (scripted.dropAnswer) {
      if (route.name === 'job-update') {
        applyJobUpdate(record, route.id);
      }
      req.socket.end('NOT HTTP\r\n\r\n');
      return;
    }
    if (scripted.rawBody !== undefined) {
      send(req, res, scripted.status ?? 200, undefined, scripted.rawBody);
    } else if (scripted.status !== undefined || scripted.body !== undefined) {
      send(req, res, scripted.status ?? 200, scripted.body ?? {});
    } else if (route.name === 'heartbeat') {
      answerHeartbeat(req, res, record);
    } else {
      answerJobUpdate(req, res, record, route.id);
    }
  }

  // Hands back every job that no agent has taken yet, oldest first.
  function answerHeartbeat(req, res, record) {
    const printerId = record.body?.printerId;
    if (typeof printerId !== 'string') {
      send(req, res, 400, { error: 'printerId must be a string' });
      return;
    }
    if (knownPrinters && !knownPrinters.has(printerId)) {
      send(req, res, 404, { error: 'Unknown printer' });
      return;
    }
    recordNode(printerId, record);
    const pending = jobs.filter((job) => job.state === 'pending').map((job) => job.record);
    send(req, res, 200, { jobs: pending });
  }

  // Keeps what the heartbeat says about its agent; a member that is absent or not a string (an
  // older agent) is kept as null.
  function recordNode(printerId, record) {
    const text = (value) => (typeof value === 'string' ? value : null);
    nodes.set(printerId, {
      printerId,
      agentVersion: text(record.body.agentVersion),
      platform: text(record.body.platform),
      printerState: text(record.body.printerState),
      lastSeen: new Date(record.receivedAt).toISOString(),
    });
  }

  function answerJobUpdate(req, res, record, id) {
    const applied = applyJobUpdate(record, id);
    if (applied.error) {
      send(req, res, applied.status, { error: applied.error });
      return;
    }
    send(req, res, 200, { id: applied.job.record.id, state: applied.job.state });
  }

  // Records a job update; answers { job } or the { status, error } to refuse it with.
  function applyJobUpdate(record, id) {
    const job = jobs.find((candidate) => String(candidate.record.id) === id);
    if (!job) {
      return { status: 404, error: 'Unknown job' };
    }
    if (!record.body || !JOB_STATES.has(record.body.status)) {
      return { status: 400, error: 'status must be one of printing, done, failed' };
    }
    job.state = record.body.status;
    job.updates.push(record.body);
    return { job };
  }

  // Lets a person drive a demo with curl: queue a job, read the request record.
  function handleAdmin(req, res, path, record) {
    if (path === '/_admin/jobs' && req.method === 'POST') {
      // An empty body queues a job of defaults; a body that is not JSON is no job at all.
      const fields = record.bodyText.trim() === '' ? {} : record.body;
      const problem = fields === undefined ? 'the body is not JSON' : jobProblem(fields);
      if (problem !== null) {
        send(req, res, 400, { error: problem });
        return;
      }
      // null options are no options: the job is handed out without the member.
      send(req, res, 201, api.queueJob({ ...fields, options: fields.options ?? undefined }));
    } else if (path === '/_admin/script' && req.method === 'POST') {
      // {"route": "heartbeat" | "job-update", "answers": [...]}: as script() of the module.
      const { route, answers } = record.body ?? {};
      if (!(route in scripts) || !Array.isArray(answers)) {
        send(req, res, 400, { error: 'expected {"route": "heartbeat" or "job-update", "answers": [...]}' });
        return;
      }
      api.script(route, ...answers);
      send(req, res, 200, { route, queued: scripts[route].length });
    } else if (path === '/_admin/jobs' && req.method === 'GET') {
      send(req, res, 200, jobs);
    } else if (path === '/_admin/nodes' && req.method === 'GET') {
      send(req, res, 200, api.nodes());
    } else if (path === '/_admin/requests' && req.method === 'GET') {
      send(req, res, 200, requests.filter((r) => !r.path.startsWith('/_admin/')));
    } else {
      send(req, res, 404, { error: 'Not found' });
    }
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, resolve);
  });
  const { port } = server.address();
  const origin = `http://${host.includes(':') ? `[${host}]` : host}:${port}`;

  const api = {
    origin,
    /** The address to enter as the page's server address. */
    url: `${origin}${basePath}`,
    port,
    jobs,
    requests,

    /** The nodes heard from, one record each, in the order they were first heard. */
    nodes() {
      return [...nodes.values()];
    },

    /** Address under which this server serves a generated PDF. */
    fileUrl(name) {
      return `${origin}${basePath}/files/${encodeURIComponent(name)}.pdf`;
    },

    /** Address under which this server serves a sample in a raw language ("zpl", "escpos", ...). */
    rawFileUrl(name, kind) {
      return `${origin}${basePath}/files/${encodeURIComponent(name)}.${kind}`;
    },

    /**
     * Queues a job; members left out get defaults. Pass a member as undefined to leave it
     * out of the job record altogether (e.g. { type: undefined }). A job of a raw type
     * ("raw", "escpos", "zpl", "epl", any case) gets a sample in that language as its document.
     * `options` (print options for the agent's print_file) is handed out unchanged. Unlike the
     * admin route, this takes any value, so that tests can hand the agent malformed jobs.
     */
    queueJob(fields = {}) {
      const number = nextJobNumber++;
      const kind = typeof fields.type === 'string' ? fields.type.toLowerCase() : '';
      const record = {
        id: `job-${number}`,
        token: `T${String(number).padStart(4, '0')}`,
        file_url: RAW_JOB_TYPES.includes(kind)
          ? api.rawFileUrl(`document-${number}`, kind)
          : api.fileUrl(`document-${number}`),
        file_path: `jobs/document-${number}.pdf`,
        copies: 1,
        type: 'pdf',
        ...fields,
      };
      for (const key of Object.keys(record)) {
        if (record[key] === undefined) {
          delete record[key];
        }
      }
      jobs.push({ record, state: 'pending', updates: [] });
      return record;
    },

    /** Scripts the next answers of a route: "heartbeat" or "job-update". */
    script(route, ...answers) {
      if (!(route in scripts)) {
        throw new Error(`unknown route ${route}`);
      }
      scripts[route].push(...answers);
    },

    /** Number of answers held back by { hold: true }. */
    get heldCount() {
      return held.length;
    },

    /** Lets the oldest held answer go, optionally replacing it (e.g. { body: {...} }). */
    release(answer = {}) {
      const next = held.shift();
      if (!next) {
        throw new Error('no held answer');
      }
      next.resolve(answer);
    },

    /** Requests that are not CORS preflights or admin calls, optionally of one route. */
    apiRequests(routeName) {
      return requests.filter((r) => {
        if (r.method === 'OPTIONS' || r.path.startsWith('/_admin/')) {
          return false;
        }
        return routeName === undefined || routeOf(r.method, r.path.split('?')[0])?.name === routeName;
      });
    },

    /** Resolves with the first recorded request (past or future) that matches. */
    waitForRequest(predicate, timeoutMs = 5000) {
      const seen = requests.find(predicate);
      if (seen) {
        return Promise.resolve(seen);
      }
      return new Promise((resolve, reject) => {
        const waiter = { predicate, resolve };
        waiter.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`no matching request within ${timeoutMs} ms`));
        }, timeoutMs);
        waiters.push(waiter);
      });
    },

    /** Stops listening and drops every open connection, including hanging ones. */
    async close() {
      for (const waiter of waiters.splice(0)) {
        clearTimeout(waiter.timer);
      }
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      await closed;
    },
  };
  return api;
}

function parseArgs(argv) {
  const args = { port: 8787, host: '127.0.0.1', basePath: '', jobs: 0 };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--port':
        args.port = Number(value);
        i++;
        break;
      case '--host':
        args.host = value;
        i++;
        break;
      case '--base-path':
        args.basePath = value;
        i++;
        break;
      case '--jobs':
        args.jobs = Number(value);
        i++;
        break;
      default:
        throw new Error(`unknown option ${argv[i]} (options: --port N, --host ADDR, --base-path /P, --jobs N)`);
    }
  }
  return args;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const args = parseArgs(process.argv.slice(2));
  const server = await startPrintServer(args);
  for (let i = 0; i < args.jobs; i++) {
    server.queueJob();
  }
  console.log(`Print server listening; server address for the page: ${server.url}`);
  console.log(`Demo dashboard: ${server.origin}/default/dashboard`);
  console.log(`Nodes heard from: curl ${server.origin}/_admin/nodes`);
  console.log(`Queue a job: curl -X POST -H 'Content-Type: application/json' -d '{"copies":2}' ${server.origin}/_admin/jobs`);
  let seen = 0;
  setInterval(() => {
    for (const r of server.requests.slice(seen)) {
      if (r.method !== 'OPTIONS' && !r.path.startsWith('/_admin/')) {
        console.log(`${new Date(r.receivedAt).toISOString()} ${r.method} ${r.path} ${r.bodyText}`);
      }
    }
    seen = server.requests.length;
  }, 250).unref();
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
