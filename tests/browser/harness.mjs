// Shared fixture of the browser tests: headless Chromium, a loopback server for the page's
// three files, a stand-in for the program's bridge that each test scripts, and the
// reference print server.

import http from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { startPrintServer } from '../../tools/print-server/server.mjs';

export { startPrintServer };

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, '../../src');
export const artifactsDir = path.join(here, 'artifacts');

const PAGE_FILES = {
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/main.js': ['main.js', 'text/javascript; charset=utf-8'],
  '/styles.css': ['styles.css', 'text/css; charset=utf-8'],
};

// No sandbox because the suite runs as root; the rest keeps Chromium off the network.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Launches headless Chromium; playwright gives every launch a fresh user data directory.
 * `args` adds switches, e.g. a --host-resolver-rules that sends a made-up name to loopback.
 */
export function launchBrowser({ args = [] } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
  });
}

/** Serves the page's files at their absolute paths, as the program does. */
export async function startPageServer() {
  const server = http.createServer(async (req, res) => {
    const file = PAGE_FILES[req.url === '/' ? '/index.html' : req.url.split('?')[0]];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const content = await readFile(path.join(pageDir, file[0]));
    res.writeHead(200, { 'Content-Type': file[1], 'Cache-Control': 'no-store' });
    res.end(content);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

export const PRINTERS = [
  { name: 'Office Laser', status: 'Ready', is_default: false },
  { name: 'Label Writer', status: 'Offline', is_default: false },
];

/**
 * Stand-in for the program's bridge. The page's window.corvanta.invoke forwards each call
 * here; an answer handler returns the value to resolve with, or throws the text to reject
 * with (the real bridge rejects with the error string itself). Handlers may be async.
 * As the program does, it keeps the outcome of each print that carried a jobToken and answers
 * get_print_outcome from it; calls are recorded without that token (see jobTokens).
 */
export class FakeBridge {
  constructor() {
    this.calls = [];
    this.jobTokens = [];
    this.outcomes = new Map();
    this.listPrinters = () => PRINTERS;
    this.printFile = (args) => `Successfully printed to ${args.printerName}`;
    this.printPdfBytes = (args) => `Successfully printed to ${args.printerName}`;
    this.printerCapabilities = null;
    this.agentInfo = () => ({ version: '1.0.0', platform: 'windows' });
  }

  printCalls() {
    return this.calls.filter((call) => call.command === 'print_file').map((call) => call.args);
  }

  async answer(command, fullArgs) {
    const { jobToken, ...args } = fullArgs ?? {};
    this.calls.push({ command, args: fullArgs === null || typeof fullArgs !== 'object' ? fullArgs : args });
    try {
      if (command === 'list_printers_local') {
        return { ok: true, value: await this.listPrinters(args) };
      }
      if (command === 'get_print_outcome') {
        return { ok: true, value: this.outcomes.get(jobToken) ?? { state: 'unknown' } };
      }
      if (command === 'print_file' || command === 'print_raw') {
        checkPrintArgs(args);
        if (jobToken === undefined) {
          return { ok: true, value: await this.printFile(args) };
        }
        this.jobTokens.push(jobToken);
        this.outcomes.set(jobToken, { state: 'printing' });
        try {
          const message = await this.printFile(args);
          this.outcomes.set(jobToken, { state: 'done', message });
          return { ok: true, value: message };
        } catch (error) {
          this.outcomes.set(jobToken, { state: 'failed', error: String(error) });
          throw error;
        }
      }
      if (command === 'get_agent_info') {
        return { ok: true, value: await this.agentInfo(args) };
      }
      // Unset, the command is unknown, as to a program that predates it.
      if (command === 'get_printer_capabilities' && this.printerCapabilities) {
        return { ok: true, value: await this.printerCapabilities(args) };
      }
      if (command === 'print_pdf_bytes') {
        checkPrintArgs(args);
        if (typeof args.pdfBase64 !== 'string') {
          throw 'invalid args `pdfBase64` for command `print_pdf_bytes`: expected a string';
        }
        return { ok: true, value: await this.printPdfBytes(args) };
      }
      throw `Command ${command} not found`;
    } catch (error) {
      return { ok: false, error: typeof error === 'string' ? error : String(error) };
    }
  }
}

// The native command's argument rule for copies: a whole number from 0 to 4294967295.
function checkPrintArgs(args) {
  const { copies } = args;
  if (!Number.isInteger(copies) || copies < 0 || copies > 4294967295) {
    throw `invalid args \`copies\` for command \`print_file\`: invalid value: ${JSON.stringify(copies)}, expected u32`;
  }
}

/** A promise with its settle functions, for answers a test lets go at a moment it picks. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Opens the page in a fresh context.
 *   storage:  local storage to start with, e.g. { sp_server_url: '...' }
 *   bridge:   FakeBridge answering native calls; null leaves window.corvanta undefined
 *   clock:    install Playwright's fake clock, paused, so tests move time themselves
 *   colorScheme, viewport: passed to the context
 */
export async function openAgent(browser, pageUrl, options = {}) {
  const bridge = options.bridge === undefined ? new FakeBridge() : options.bridge;
  const context = await browser.newContext({
    colorScheme: options.colorScheme ?? 'light',
    viewport: options.viewport ?? { width: 1280, height: 800 },
  });
  // Fail fast: nothing in these tests should wait for long on the page.
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));

  if (options.storage) {
    // Seeds storage once; a reload of the page keeps what the page itself stored.
    await context.addInitScript((entries) => {
      if (!sessionStorage.getItem('__seeded')) {
        sessionStorage.setItem('__seeded', '1');
        for (const [key, value] of Object.entries(entries)) {
          localStorage.setItem(key, value);
        }
      }
    }, options.storage);
  }
  if (bridge) {
    await context.exposeFunction('__fakeBridge', (command, args) => bridge.answer(command, args));
    await context.addInitScript(() => {
      window.corvanta = {
        invoke(command, args) {
          return window.__fakeBridge(command, args).then((answer) =>
            answer.ok ? answer.value : Promise.reject(answer.error));
        },
      };
    });
  }
  if (options.clock) {
    await page.clock.install({ time: new Date('2025-03-04T09:00:00') });
    await page.clock.pauseAt(new Date('2025-03-04T09:00:01'));
  }
  await page.goto(pageUrl);
  return { page, context, bridge, pageErrors };
}

/** Log messages, newest first, without their time stamps. */
export async function logLines(page) {
  return page.$$eval('#log .log-entry', (entries) =>
    entries.map((entry) => entry.textContent.replace(/^\[[^\]]*\] /, '')));
}

export async function statusOf(page) {
  return page.$eval('#status', (el) => ({ text: el.textContent, className: el.className }));
}

/** Retries an assertion until it holds or the time runs out (real time, not the page's). */
export async function eventually(check, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) {
        throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
}

/** Waits until the log holds the message. */
export async function waitForLog(page, message, timeoutMs = 5000) {
  await eventually(async () => {
    assert.ok((await logLines(page)).includes(message), `log lacks ${JSON.stringify(message)}`);
  }, timeoutMs);
}

/** Real time for requests already on their way to arrive before checking that none came. */
export function settle(ms = 300) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function ensureArtifactsDir() {
  await mkdir(artifactsDir, { recursive: true });
  return artifactsDir;
}

/**
 * Per-file fixture: one browser and page server for the file, a fresh print server and a
 * fresh context for each test. Use inside describe() via the node:test hooks.
 */
export function useAgentFixture({ before, after, beforeEach, afterEach, browserArgs = [] }) {
  const fixture = {};
  const open = [];
  before(async () => {
    fixture.browser = await launchBrowser({ args: browserArgs });
    fixture.pageServer = await startPageServer();
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.pageServer?.close();
  });
  beforeEach(async () => {
    fixture.server = await startPrintServer();
  });
  afterEach(async () => {
    for (const opened of open.splice(0)) {
      await opened.context.close();
      assert.deepEqual(opened.pageErrors.map(String), [], 'the page threw');
    }
    await fixture.server.close();
  });
  fixture.open = async (options) => {
    const opened = await openAgent(fixture.browser, fixture.pageServer.url, options);
    open.push(opened);
    return opened;
  };
  /** Storage for a node linked to this test's print server. */
  fixture.linkedStorage = (extra = {}) => ({
    sp_server_url: fixture.server.url,
    sp_printer_uuid: 'node-7f3a',
    sp_target_printer: 'Office Laser',
    ...extra,
  });
  return fixture;
}
