// The heartbeat: failed answers, slow and silent servers, and the request address.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  useAgentFixture, logLines, statusOf, eventually, settle, waitForLog, deferred, startPrintServer,
} from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function openLinked(storage) {
  const opened = await fixture.open({ clock: true, storage: fixture.linkedStorage(storage) });
  await eventually(async () => assert.equal((await statusOf(opened.page)).text, 'Connecting...'));
  return opened;
}

function heartbeats() {
  return fixture.server.apiRequests('heartbeat');
}

describe('heartbeat answers', () => {
  // A scripted answer to the first heartbeat, the log line it gives (null: none) and the
  // status after it: a failed heartbeat is no contact, an answer without work is.
  const UNREACHABLE = { text: 'Cannot reach the print server', className: 'status status-error' };
  const LINKED = { text: 'Linked & Scanning', className: 'status status-success' };
  const cases = [
    ['a bad status', { status: 503 }, 'Heartbeat error: Heartbeat failed: 503', UNREACHABLE],
    ['a 404 whose body holds jobs', { status: 404, body: { jobs: [{ id: 'x' }] } }, 'Heartbeat error: Heartbeat failed: 404', UNREACHABLE],
    ['a body that is not JSON', { status: 200, rawBody: '<html>busy</html>' }, /^Heartbeat error: .*not valid JSON/, UNREACHABLE],
    ['no answer at all', { destroy: true }, 'Heartbeat error: the print server cannot be reached (Failed to fetch)', UNREACHABLE],
    ['a job that is not an object', { body: { jobs: [null] } }, 'Heartbeat error: Job record is not an object', LINKED],
    ['no jobs member', { body: {} }, null, LINKED],
    ['jobs that is not a list', { body: { jobs: 'soon' } }, null, LINKED],
    ['a JSON null body', { status: 200, rawBody: 'null' }, null, LINKED],
  ];
  for (const [name, answer, line, status] of cases) {
    it(`copes with ${name} and tries again on the next tick`, async () => {
      const { page, bridge } = await openLinked();
      fixture.server.script('heartbeat', answer);

      await page.clock.runFor(5000);
      await eventually(() => assert.equal(heartbeats().length, 1));
      if (line === null) {
        await settle();
        assert.deepEqual((await logLines(page)).filter((l) => l.startsWith('Heartbeat')), []);
      } else {
        await eventually(async () => {
          const newest = (await logLines(page))[0];
          if (typeof line === 'string') {
            assert.equal(newest, line);
          } else {
            assert.match(newest, line);
          }
        });
      }
      assert.deepEqual(bridge.printCalls(), []);
      await eventually(async () => assert.deepEqual(await statusOf(page), status));

      fixture.server.queueJob();
      await page.clock.runFor(5000);
      await waitForLog(page, 'Job T0001 finalized.');
      assert.deepEqual(await statusOf(page), LINKED);
    });
  }
});

describe('slow and silent servers', () => {
  it('sends no second heartbeat while one is outstanding and prints the job once', async () => {
    const { page, bridge } = await openLinked();
    fixture.server.script('heartbeat', { hold: true }, { hold: true });

    await page.clock.runFor(5000);
    await eventually(() => assert.equal(fixture.server.heldCount, 1));
    await page.clock.runFor(20000);
    await settle();
    assert.equal(heartbeats().length, 1);

    // The slow answer finally comes, holding a job.
    fixture.server.queueJob();
    const print = deferred();
    bridge.printFile = () => print.promise;
    fixture.server.release();
    await eventually(() => assert.equal(bridge.printCalls().length, 1));
    await page.clock.runFor(10000);
    await settle();
    assert.equal(heartbeats().length, 1, 'no heartbeat while the job is in hand');

    print.resolve('Successfully printed to Office Laser');
    await waitForLog(page, 'Job T0001 finalized.');
    await page.clock.runFor(5000);
    await eventually(() => assert.equal(fixture.server.heldCount, 1));
    assert.equal(heartbeats().length, 2);
    assert.equal(bridge.printCalls().length, 1);
  });

  it('gives up on a heartbeat without an answer after 30 seconds and polls on', async () => {
    const { page } = await openLinked();
    fixture.server.script('heartbeat', { hang: true });

    await page.clock.runFor(5000);
    await eventually(() => assert.equal(heartbeats().length, 1));
    await page.clock.runFor(29999);
    await settle();
    assert.equal(heartbeats().length, 1);
    assert.equal((await logLines(page))[0], 'Starting cloud telemetry loop...');

    await page.clock.runFor(1);
    await waitForLog(page, 'Heartbeat error: no answer within 30 seconds');
    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    assert.equal(heartbeats().length, 2);
  });
});

describe('request address', () => {
  it('drops the trailing slashes of an address stored by an older version', async () => {
    const { page } = await openLinked({ sp_server_url: `${fixture.server.url}//` });
    await page.clock.runFor(5000);
    const request = await fixture.server.waitForRequest((r) => r.method === 'POST');
    assert.equal(request.path, '/api/agent/heartbeat');
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Linked & Scanning'));
  });
});

describe('status line', () => {
  const CONNECTING = { text: 'Connecting...', className: 'status status-warning' };
  const LINKED = { text: 'Linked & Scanning', className: 'status status-success' };
  const UNREACHABLE = { text: 'Cannot reach the print server', className: 'status status-error' };

  async function lastContact(page) {
    return page.textContent('#last-contact');
  }

  it('is honest through a server down at start, coming up and going down again', async () => {
    // Nothing listens at this address once the server is closed.
    const down = await startPrintServerAt();
    const { page } = await openLinked({ sp_server_url: down });
    assert.deepEqual(await statusOf(page), CONNECTING);
    assert.equal(await lastContact(page), 'No contact yet');

    await page.clock.runFor(5000);
    await waitForLog(page, 'Heartbeat error: the print server cannot be reached (Failed to fetch)');
    assert.deepEqual(await statusOf(page), UNREACHABLE);
    assert.equal(await lastContact(page), 'No contact yet');
    assert.equal(await page.$eval('#log .log-entry', (el) => el.className), 'log-entry log-error');

    // The server comes up: the operator points the node at it.
    await page.click('#settings-toggle');
    await page.fill('#server-url', fixture.server.url);
    await page.click('#save-settings');
    assert.deepEqual(await statusOf(page), CONNECTING);
    await page.clock.runFor(5000);
    await eventually(async () => assert.deepEqual(await statusOf(page), LINKED));
    assert.match(await lastContact(page), /^Last contact \d{1,2}:\d{2}:\d{2}( [AP]M)?$/);
    const contact = await lastContact(page);

    // The server goes down: errors from then on, the last contact stays.
    fixture.server.script('heartbeat', { destroy: true }, { status: 502 });
    await page.clock.runFor(5000);
    await eventually(async () => assert.deepEqual(await statusOf(page), UNREACHABLE));
    await page.clock.runFor(5000);
    await waitForLog(page, 'Heartbeat error: Heartbeat failed: 502');
    assert.deepEqual(await statusOf(page), UNREACHABLE);
    assert.equal(await lastContact(page), contact);

    await page.clock.runFor(5000);
    await eventually(async () => assert.deepEqual(await statusOf(page), LINKED));
  });

  it('gives the answer of a heartbeat sent before a save no say over the status', async () => {
    const { page } = await openLinked();
    fixture.server.script('heartbeat', { hold: true });
    await page.clock.runFor(5000);
    await eventually(() => assert.equal(fixture.server.heldCount, 1));
    await page.click('#settings-toggle');
    await page.click('#save-settings');
    fixture.server.release({ status: 503 });
    await waitForLog(page, 'Heartbeat error: Heartbeat failed: 503');
    assert.deepEqual(await statusOf(page), CONNECTING);
  });
});

// An address on loopback where nothing listens: a server's, just closed.
async function startPrintServerAt() {
  const server = await startPrintServer();
  const { url } = server;
  await server.close();
  return url;
}

// Two heartbeats, the second sent once the first answer was taken in (the page skips ticks while
// a heartbeat is outstanding).
async function twoHeartbeats(page) {
  await page.clock.runFor(5000);
  await eventually(() => assert.equal(heartbeats().length, 1));
  await eventually(async () => assert.match(await page.textContent('#last-contact'), /^Last contact/));
  await page.clock.runFor(5000);
  await eventually(() => assert.equal(heartbeats().length, 2));
}

describe('which agent sends the heartbeat', () => {
  // The target printer's status word from the last scan, or "not installed" for one the scan did
  // not find; the version and platform come from the native side, asked once.
  const cases = [
    ['a ready target', 'Office Laser', 'Ready'],
    ['an offline target', 'Label Writer', 'Offline'],
    ['a target that is gone', 'Old Printer', 'not installed'],
  ];
  for (const [name, target, state] of cases) {
    it(`names the agent and ${name}`, async () => {
      // A missing target shows a warning instead of "Connecting...": the loop's start is awaited.
      const { page, bridge } = await fixture.open({ clock: true, storage: fixture.linkedStorage({ sp_target_printer: target }) });
      await eventually(async () => assert.ok((await logLines(page)).includes('Starting cloud telemetry loop...')));
      bridge.agentInfo = () => ({ version: '7.1.2', platform: 'linux' });
      await twoHeartbeats(page);
      for (const heartbeat of heartbeats()) {
        assert.deepEqual(heartbeat.body,
          { printerId: 'node-7f3a', agentVersion: '7.1.2', platform: 'linux', printerState: state });
      }
      assert.equal(bridge.calls.filter((call) => call.command === 'get_agent_info').length, 1);
      assert.deepEqual(fixture.server.nodes().map(({ lastSeen, ...node }) => node),
        [{ printerId: 'node-7f3a', agentVersion: '7.1.2', platform: 'linux', printerState: state }]);
    });
  }

  it('sends "unknown" when the native side cannot tell, and says so once', async () => {
    const { page, bridge } = await openLinked();
    bridge.agentInfo = () => {
      throw 'Command get_agent_info not found';
    };
    await twoHeartbeats(page);
    assert.deepEqual(heartbeats().map((r) => r.body.agentVersion), ['unknown', 'unknown']);
    assert.deepEqual(heartbeats().map((r) => r.body.platform), ['unknown', 'unknown']);
    assert.deepEqual((await logLines(page)).filter((line) => line.startsWith('Agent version')),
      ['Agent version unknown: Command get_agent_info not found']);
  });
});

describe('reference server', () => {
  it('keeps and shows what each node last said about its agent', async () => {
    const beat = (body) => fetch(`${fixture.server.url}/api/agent/heartbeat`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    await beat({ printerId: 'a', agentVersion: '1.0.0', platform: 'windows', printerState: 'Ready' });
    await beat({ printerId: 'b', agentVersion: 1 });
    await beat({ printerId: 'a', agentVersion: '1.1.0', platform: 'windows', printerState: 'Offline', extra: true });
    const shown = await (await fetch(`${fixture.server.origin}/_admin/nodes`)).json();
    assert.deepEqual(shown.map(({ lastSeen, ...node }) => node), [
      { printerId: 'a', agentVersion: '1.1.0', platform: 'windows', printerState: 'Offline' },
      { printerId: 'b', agentVersion: null, platform: null, printerState: null },
    ]);
    assert.ok(shown.every((node) => !Number.isNaN(Date.parse(node.lastSeen))));
  });

  it('serves the printable PDFs it names in jobs', async () => {
    const job = fixture.server.queueJob();
    const response = await fetch(job.file_url);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'application/pdf');
    const pdf = Buffer.from(await response.arrayBuffer()).toString('latin1');
    assert.match(pdf, /^%PDF-1\.4\n/);
    assert.match(pdf, /%%EOF\n$/);
    // The cross-reference table must point at the objects for strict readers.
    const xref = Number(/startxref\n(\d+)/.exec(pdf)[1]);
    assert.equal(pdf.slice(xref, xref + 4), 'xref');
    const offsets = [...pdf.slice(xref).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
    offsets.forEach((offset, i) => assert.equal(pdf.slice(offset, offset + 8), `${i + 1} 0 obj\n`));
  });

  it('answers CORS preflights for PATCH with a JSON body', async () => {
    const response = await fetch(`${fixture.server.url}/api/jobs/job-1`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'http://corvanta.localhost',
        'Access-Control-Request-Method': 'PATCH',
        'Access-Control-Request-Headers': 'content-type',
      },
    });
    assert.equal(response.status, 204);
    assert.equal(response.headers.get('access-control-allow-origin'), 'http://corvanta.localhost');
    assert.match(response.headers.get('access-control-allow-methods'), /\bPATCH\b/);
    assert.equal(response.headers.get('access-control-allow-headers'), 'content-type');
  });
});
