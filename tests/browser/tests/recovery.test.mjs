// Nothing lost in between: a "printing" update whose answer was lost is sent again until answered,
// a print whose page was reloaded is reported with the outcome the program kept, and the status
// line follows the job traffic and the printers' status words.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  useAgentFixture, logLines, statusOf, eventually, waitForLog, deferred, settle, PRINTERS,
} from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function openLinked({ storage, ...options } = {}) {
  const opened = await fixture.open({ clock: true, storage: fixture.linkedStorage(storage), ...options });
  await waitForLog(opened.page, 'Starting cloud telemetry loop...');
  return opened;
}

function updates() {
  return fixture.server.apiRequests('job-update').map((r) => r.bodyText);
}

const PRINTING = '{"status":"printing","printer_id":"node-7f3a"}';
const DONE = '{"status":"done","file_path":"jobs/document-1.pdf"}';
const TRYING = 'Job T0001: no answer to the printing update; trying again';
const INTERRUPTED = 'The print was interrupted before it reached the printer';

describe('a printing update whose answer was lost', () => {
  // The server records the first "printing" update but its answer never arrives, so it offers the
  // job no more; the answers to the updates sent again follow.
  const cases = [
    { name: 'answered at the next heartbeat', retries: [{}], prints: true },
    { name: 'answered after a reload', retries: [{}], reload: true, prints: true },
    { name: 'lost again, then 503, then answered', retries: [{ destroy: true }, { status: 503 }, {}], prints: true },
    { name: 'refused with 409', retries: [{ status: 409 }], prints: false },
  ];
  for (const c of cases) {
    it(`sends the same update until it is answered: ${c.name}`, async () => {
      const { page, bridge } = await openLinked();
      fixture.server.script('job-update', { dropAnswer: true }, ...c.retries);
      fixture.server.queueJob();
      await page.clock.runFor(5000);
      await waitForLog(page, TRYING);
      assert.equal(fixture.server.jobs[0].state, 'printing');
      if (c.reload) {
        await page.reload();
        await waitForLog(page, 'Starting cloud telemetry loop...');
      }
      for (let retry = 1; retry <= c.retries.length; retry++) {
        await page.clock.runFor(5000);
        await eventually(() => assert.equal(updates().length, 1 + retry));
      }
      if (c.prints) {
        await waitForLog(page, 'Job T0001 finalized.');
        assert.deepEqual(updates(), [...c.retries.map(() => PRINTING), PRINTING, DONE]);
        assert.equal(bridge.printCalls().length, 1);
      } else {
        await waitForLog(page, 'Job T0001 not taken: the server did not accept the printing update (status 409)');
        await page.clock.runFor(5000);
        await settle();
        assert.equal(updates().length, 2);
        assert.deepEqual(bridge.printCalls(), []);
      }
      // Said once (the reloaded page's log starts afresh).
      assert.equal((await logLines(page)).filter((line) => line === TRYING).length, c.reload ? 0 : 1);
      assert.equal(await page.evaluate(() => localStorage.getItem('sp_pending_takes')), '[]');
    });
  }
});

describe('a print interrupted by a reload', () => {
  // What the program does with the print while the page reloads, and what the page then reports.
  const cases = [
    { name: 'finished after the reloaded page asked', finish: 'after', update: DONE, recent: ['done', ''] },
    { name: 'finished while the page reloaded', finish: 'before', update: DONE, recent: ['done', ''] },
    {
      name: 'failed', finish: 'fail', recent: ['failed', 'Printer Office Laser is out of paper'],
      update: '{"status":"failed","error":"Printer Office Laser is out of paper"}',
    },
    {
      name: 'never seen by a restarted program', finish: 'restart', recent: ['failed', INTERRUPTED],
      update: `{"status":"failed","error":"${INTERRUPTED}"}`,
    },
  ];
  for (const c of cases) {
    it(`reports the program's outcome once and prints nothing again: ${c.name}`, async () => {
      const { page, bridge } = await openLinked();
      const print = deferred();
      bridge.printFile = () => print.promise;
      fixture.server.queueJob();
      await page.clock.runFor(5000);
      await eventually(() => assert.equal(bridge.printCalls().length, 1));
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('sp_printed_jobs')).jobs);
      assert.deepEqual(stored.map((entry) => [entry.id, entry.state, entry.jobToken]), [['job-1', 'printing', bridge.jobTokens[0]]]);

      // The reloaded page starts with the printer scan, held here until the print has ended in
      // the program: its answer went to the page that is gone.
      const scan = deferred();
      bridge.listPrinters = () => scan.promise;
      await page.reload();
      if (c.finish === 'before') {
        print.resolve('Successfully printed to Office Laser');
      } else if (c.finish === 'fail') {
        print.reject('Printer Office Laser is out of paper');
      } else if (c.finish === 'restart') {
        bridge.outcomes.clear();
      }
      if (c.finish !== 'after') {
        await eventually(() => assert.notEqual(bridge.outcomes.get(bridge.jobTokens[0])?.state, 'printing'));
      }
      scan.resolve(PRINTERS);
      await waitForLog(page, 'Starting cloud telemetry loop...');
      if (c.finish === 'after') {
        // Still printing when the page asks: asked again at the next tick.
        await settle();
        assert.deepEqual(updates(), [PRINTING]);
        print.resolve('Successfully printed to Office Laser');
        await page.clock.runFor(5000);
      }
      await eventually(() => assert.deepEqual(updates(), [PRINTING, c.update]));
      await waitForLog(page, c.update === DONE ? 'Job T0001 finalized.' : 'Job T0001 marked failed on server.');
      assert.ok((await logLines(page)).includes(
        'Job T0001 was in hand when the page was reloaded; asked the agent how its print ended'));
      const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('sp_recent_jobs')));
      assert.deepEqual(recent.map((entry) => [entry.token, entry.printer, entry.outcome, entry.error]),
        [['T0001', 'Office Laser', ...c.recent]]);
      const record = await page.evaluate(() => JSON.parse(localStorage.getItem('sp_printed_jobs')).jobs);
      assert.deepEqual(record.map((entry) => [entry.id, entry.state]), c.update === DONE ? [['job-1', undefined]] : []);

      // Offered again, a printed job is not printed again, a failed one is.
      fixture.server.script('heartbeat', { body: { jobs: [fixture.server.jobs[0].record] } });
      bridge.printFile = (args) => `Successfully printed to ${args.printerName}`;
      await page.clock.runFor(5000);
      await waitForLog(page, c.update === DONE ? 'Job T0001 was already printed; sent its result again' : 'Job T0001 finalized.');
      assert.equal(bridge.printCalls().length, c.update === DONE ? 1 : 2);
    });
  }
});

describe('status line', () => {
  const PRINTING_STATUS = { text: 'Printing job T0001…', className: 'status status-success' };
  const LINKED = { text: 'Linked & Scanning', className: 'status status-success' };
  const notAccepting = (reason) => ({
    text: `The print server is not accepting job updates (${reason})`, className: 'status status-warning',
  });

  it('shows the job in hand, job updates that fail until one succeeds, and one that hangs', async () => {
    const { page, bridge } = await openLinked();
    const print = deferred();
    bridge.printFile = () => print.promise;
    fixture.server.script('job-update', {}, { status: 503 });
    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await eventually(() => assert.equal(bridge.printCalls().length, 1));
    assert.deepEqual(await statusOf(page), PRINTING_STATUS);

    print.resolve('Successfully printed to Office Laser');
    await waitForLog(page, 'Job T0001 finalized.');
    assert.deepEqual(await statusOf(page), notAccepting('status 503'));
    // A heartbeat that succeeds does not clear it; only a job update that succeeds does.
    await page.clock.runFor(5000);
    await eventually(() => assert.equal(fixture.server.apiRequests('heartbeat').length, 2));
    await settle();
    assert.deepEqual(await statusOf(page), notAccepting('status 503'));

    bridge.printFile = (args) => `Successfully printed to ${args.printerName}`;
    fixture.server.queueJob({ token: 'T0002' });
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0002 finalized.');
    assert.deepEqual(await statusOf(page), LINKED);

    // The "done" update of the job in hand hangs: after its time limit the status says so.
    fixture.server.script('job-update', {}, { hang: true });
    fixture.server.queueJob({ token: 'T0003' });
    await page.clock.runFor(5000);
    await eventually(() => assert.equal(fixture.server.apiRequests('job-update').length, 6));
    assert.deepEqual(await statusOf(page), { ...PRINTING_STATUS, text: 'Printing job T0003…' });
    await page.clock.runFor(30000);
    await waitForLog(page, 'Failed to mark job done: no answer within 30 seconds');
    assert.deepEqual(await statusOf(page), notAccepting('no answer within 30 seconds'));
  });

  it('says the print server cannot be reached in its own words', async () => {
    const { page } = await openLinked();
    fixture.server.script('job-update', { destroy: true });
    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, TRYING);
    assert.deepEqual(await statusOf(page), notAccepting('the print server cannot be reached (Failed to fetch)'));
  });

  it('shows a printer that went offline at a heartbeat without work, at most every 30 seconds', async () => {
    const { page, bridge } = await openLinked();
    const listings = () => bridge.calls.filter((call) => call.command === 'list_printers_local').length;
    const dot = () => page.$eval('.printer-item .status-dot', (el) => [el.className, getComputedStyle(el).backgroundColor]);
    assert.deepEqual(await dot(), ['status-dot online', 'rgb(34, 197, 94)']);
    bridge.listPrinters = () => [{ ...PRINTERS[0], status: 'Offline' }, PRINTERS[1]];

    const beats = async (count) => {
      for (let i = 0; i < count; i++) {
        const sent = fixture.server.apiRequests('heartbeat').length;
        await page.clock.runFor(5000);
        await eventually(() => assert.equal(fixture.server.apiRequests('heartbeat').length, sent + 1));
        await settle(100);
      }
    };

    // The start's scan is recent: the first heartbeats list nothing.
    await beats(5);
    assert.equal(listings(), 1);
    await beats(1);
    await eventually(async () => assert.deepEqual(await dot(), ['status-dot offline', 'rgb(239, 68, 68)']));
    assert.equal(listings(), 2);
    assert.equal((await logLines(page))[0], 'Found 2 local printer(s)');

    // An unchanged list logs nothing.
    await beats(6);
    await eventually(() => assert.equal(listings(), 3));
    await settle();
    assert.equal((await logLines(page)).filter((line) => line === 'Found 2 local printer(s)').length, 2);
  });
});
