// The heartbeat: failed answers, slow and silent servers, and the request address.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useAgentFixture, logLines, statusOf, eventually, settle, waitForLog, deferred } from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function openLinked(storage) {
  const opened = await fixture.open({ clock: true, storage: fixture.linkedStorage(storage) });
  await eventually(async () => assert.equal((await statusOf(opened.page)).text, 'Linked & Scanning'));
  return opened;
}

function heartbeats() {
  return fixture.server.apiRequests('heartbeat');
}

describe('heartbeat answers', () => {
  // A scripted answer to the first heartbeat and the log line it gives (null: none).
  const cases = [
    ['a bad status', { status: 503 }, 'Heartbeat error: Heartbeat failed: 503'],
    ['a 404 whose body holds jobs', { status: 404, body: { jobs: [{ id: 'x' }] } }, 'Heartbeat error: Heartbeat failed: 404'],
    ['a body that is not JSON', { status: 200, rawBody: '<html>busy</html>' }, /^Heartbeat error: .*not valid JSON/],
    ['no answer at all', { destroy: true }, 'Heartbeat error: Failed to fetch'],
    ['a job that is not an object', { body: { jobs: [null] } }, 'Heartbeat error: Job record is not an object'],
    ['no jobs member', { body: {} }, null],
    ['jobs that is not a list', { body: { jobs: 'soon' } }, null],
    ['a JSON null body', { status: 200, rawBody: 'null' }, null],
  ];
  for (const [name, answer, line] of cases) {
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
      assert.equal((await statusOf(page)).text, 'Linked & Scanning');

      fixture.server.queueJob();
      await page.clock.runFor(5000);
      await waitForLog(page, 'Job T0001 finalized.');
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
    await waitForLog(page, 'Heartbeat error: No answer within 30 seconds');
    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    assert.equal(heartbeats().length, 2);
  });
});

describe('request address', () => {
  it('appends the paths to the stored address as it is, trailing slash and all', async () => {
    const { page } = await openLinked({ sp_server_url: `${fixture.server.url}/` });
    await page.clock.runFor(5000);
    const request = await fixture.server.waitForRequest((r) => r.method === 'POST');
    assert.equal(request.path, '//api/agent/heartbeat');
    await waitForLog(page, 'Heartbeat error: Heartbeat failed: 404');
  });
});

describe('reference server', () => {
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
