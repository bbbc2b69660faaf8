// What the page keeps so that a job prints at most once whatever its storage and clock do (a full
// storage, a wall clock that jumps), and jobs the page cannot read: reported failed when they carry
// a usable id, skipped otherwise, and never in the way of the jobs behind them.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useAgentFixture, logLines, eventually, waitForLog } from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function openLinked({ storage, ...options } = {}) {
  const opened = await fixture.open({ clock: true, storage: fixture.linkedStorage(storage), ...options });
  await waitForLog(opened.page, 'Starting cloud telemetry loop...');
  return opened;
}

function updatesOf(id) {
  return fixture.server.apiRequests('job-update')
    .filter((r) => r.path === `/api/jobs/${encodeURIComponent(id)}`).map((r) => r.body);
}

const HOUR = 60 * 60 * 1000;

describe('printed jobs record', () => {
  it('does not print a job it cannot record, and reports it failed', async () => {
    const { page, bridge } = await openLinked();
    // The origin's storage filled to the last byte, as a server's huge fields once did.
    await page.evaluate(() => {
      for (let size = 1 << 22, i = 0; size >= 1; ) {
        try {
          localStorage.setItem(`filler-${i++}`, 'x'.repeat(size));
        } catch {
          size >>= 1;
        }
      }
    });
    const job = fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 marked failed on server.');

    assert.deepEqual(bridge.printCalls(), []);
    const [taken, update] = updatesOf(job.id);
    assert.equal(taken.status, 'printing');
    assert.equal(update.status, 'failed');
    assert.match(update.error, /^Job T0001 not printed: the agent cannot record it \(.+\)$/);
    assert.ok((await logLines(page)).includes(`Processing failed: ${update.error}`));
    // Ten megabytes left in the profile would slow the context's closing by seconds.
    await page.evaluate(() => localStorage.clear());
  });

  it('keeps recent jobs small however long the fields of a job are', async () => {
    const { page, bridge } = await openLinked();
    const long = 'x'.repeat(256 * 1024);
    for (let i = 0; i < 2; i++) {
      bridge.printFile = () => {
        throw `Printer said ${long}`;
      };
      fixture.server.queueJob({ token: `L${i}` });
      await page.clock.runFor(5000);
      await waitForLog(page, `Job L${i} marked failed on server.`);
    }
    const stored = await page.evaluate(() => localStorage.getItem('sp_recent_jobs'));
    assert.ok(stored.length < 64 * 1024, `recent jobs hold ${stored.length} characters`);
    const newest = JSON.parse(stored)[0];
    assert.equal(newest.token, 'L1');
    assert.ok(newest.error.startsWith('Printer said xxx') && newest.error.endsWith('…'));

    // Storage still has room: a job printed now is remembered, and not printed a second time.
    bridge.printFile = (args) => `Successfully printed to ${args.printerName}`;
    const job = fixture.server.queueJob({ token: 'OK' });
    fixture.server.script('job-update', {}, { status: 503 });
    fixture.server.script('heartbeat', {}, { body: { jobs: [job] } });
    await page.clock.runFor(5000);
    await waitForLog(page, 'Hardware response: Successfully printed to Office Laser');
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job OK was already printed; sent its result again');
    assert.equal(bridge.printCalls().length, 3);
  });

  it('remembers a printed job when the wall clock jumps a day ahead, and forgets it after a day of its own', async () => {
    const { page, bridge } = await openLinked();
    const job = fixture.server.queueJob();
    // The "done" update answered 503, so the server offers the job again.
    fixture.server.script('job-update', {}, { status: 503 }, { status: 503 });
    fixture.server.script('heartbeat', {}, { body: { jobs: [job] } }, { body: { jobs: [job] } });
    await page.clock.runFor(5000);
    await waitForLog(page, 'Hardware response: Successfully printed to Office Laser');

    await page.clock.setSystemTime(new Date('2025-03-05T10:00:00'));
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 was already printed; sent its result again');
    assert.equal(bridge.printCalls().length, 1);

    // A wall clock set back a year does not keep the job for ever: the page's own time decides.
    await page.clock.setSystemTime(new Date('2024-03-05T10:00:00'));
    // Jumping ahead fires the heartbeat timer once.
    await page.clock.fastForward(25 * HOUR);
    // On a loaded machine the page may still be finishing the first day's bookkeeping: wait for the
    // print itself, not only for its report.
    await eventually(async () => {
      assert.ok((await logLines(page)).includes('Job T0001 finalized.'));
      assert.equal(bridge.printCalls().length, 2);
    }, 15000);
  });

  // Printed jobs stored before the page started, how long ago by the page's own time, and
  // whether an offer of job-1 is printed now.
  const clock = 90 * 24 * HOUR;
  const stored = [
    { name: 'an hour ago', raw: { clock, jobs: [{ id: 'job-1', age: clock - HOUR }] }, prints: false },
    { name: 'a day and a minute ago', raw: { clock, jobs: [{ id: 'job-1', age: clock - 24 * HOUR - 60000 }] }, prints: true },
    { name: 'another job', raw: { clock, jobs: [{ id: 'job-9', age: clock - HOUR }] }, prints: true },
    { name: 'unreadable', raw: '{not json', prints: true },
    { name: 'an older version\'s list', raw: [{ id: 'job-1', at: 0 }], prints: false },
  ];
  for (const c of stored) {
    it(`keeps printed jobs for a day of the page's own time: ${c.name}`, async () => {
      const raw = typeof c.raw === 'string' ? c.raw : JSON.stringify(c.raw);
      const { page, bridge } = await openLinked({ storage: { sp_printed_jobs: raw } });
      fixture.server.queueJob();
      await page.clock.runFor(5000);
      await waitForLog(page, c.prints ? 'Job T0001 finalized.' : 'Job T0001 was already printed; sent its result again');
      assert.equal(bridge.printCalls().length, c.prints ? 1 : 0);
    });
  }

  it('keeps the newest 500 printed jobs', async () => {
    const jobs = Array.from({ length: 500 }, (_, i) => ({ id: `old-${i}`, age: clock - HOUR + i }));
    const { page } = await openLinked({ storage: { sp_printed_jobs: JSON.stringify({ clock, jobs }) } });
    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    const ids = await page.evaluate(() => JSON.parse(localStorage.getItem('sp_printed_jobs')).jobs.map((e) => e.id));
    assert.equal(ids.length, 500);
    assert.deepEqual([ids[0], ids.at(-1)], ['old-1', 'job-1']);
  });
});

describe('jobs the page cannot read', () => {
  // One answer: the unreadable jobs first, a good job last. Built as text, since a token nested
  // 200,000 deep is more than the server's JSON writer takes.
  const deep = `${'['.repeat(200000)}${']'.repeat(200000)}`;
  const base = (id) => `"file_url":"FILE","copies":1,"type":"pdf","file_path":"jobs/${id}.pdf"`;
  const rows = [
    // [job text, id, the reason it is failed with; no id: skipped with that log line]
    ['{"token":"N1",FIELDS}', null, 'Skipped a job the agent cannot read: it has no id'],
    ['{"id":{"a":1},"token":"N2",FIELDS}', null, 'Skipped a job the agent cannot read: its id must be a text or a number'],
    [`{"id":"${'i'.repeat(300)}",FIELDS}`, null, 'Skipped a job the agent cannot read: its id is longer than 256 characters'],
    ['7', null, 'Heartbeat error: Job record is not an object'],
    [`{"id":"deep","token":${deep},FIELDS}`, 'deep', 'The agent cannot read this job: its token must be a text or a number'],
    [`{"id":"long","token":"${'t'.repeat(300)}",FIELDS}`, 'long', 'The agent cannot read this job: its token is longer than 256 characters'],
    ['{"id":"copies","token":"C",FIELDS,"copies":{"n":2}}', 'copies', 'The agent cannot read this job: its copies must be a text or a number'],
    ['{"id":"path","token":"P",FIELDS,"file_path":[1]}', 'path', 'The agent cannot read this job: its file_path must be a text'],
    [`{"id":"options","token":"O",FIELDS,"options":{"a":${deep}}}`, 'options', 'The agent cannot read this job: its options are nested too deeply'],
  ];

  it('reports each failed when it has an id, skips it when not, and prints the job behind them', async () => {
    const { page, bridge } = await openLinked();
    const good = fixture.server.queueJob({ token: 'GOOD' });
    const file = fixture.server.fileUrl('x');
    const text = (row) => row.replace('FIELDS', base('x')).replace('FILE', file);
    const reported = rows.filter(([, id]) => id !== null);
    // Each heartbeat hands out the jobs not yet reported, then the good one; one job is taken
    // per heartbeat, the skipped ones on the way to it.
    const skipped = rows.filter(([, id]) => id === null);
    for (let i = 0; i <= reported.length; i++) {
      const jobs = [...skipped, ...reported.slice(i)].map(([job]) => text(job));
      fixture.server.script('heartbeat', { status: 200, rawBody: `{"jobs":[${[...jobs, JSON.stringify(good)].join(',')}]}` });
    }
    for (const [, id, reason] of reported) {
      await page.clock.runFor(5000);
      await eventually(() => assert.deepEqual(updatesOf(id), [{ status: 'failed', error: reason }]));
      await eventually(async () => assert.ok((await logLines(page)).includes(`Processing failed: ${reason}`)));
    }
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job GOOD finalized.');
    assert.deepEqual(bridge.printCalls().map((args) => args.filePath), [good.file_url]);
    const lines = await logLines(page);
    for (const [, id, line] of rows) {
      if (id === null) {
        assert.ok(lines.includes(line), `log lacks ${line}`);
      }
    }
    assert.equal(fixture.server.apiRequests('job-update').length, reported.length + 2);
  });
});
