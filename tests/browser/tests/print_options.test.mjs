// A job's print options: handed to print_file unchanged, shown in short form on the job card and
// in the recent jobs, refused when they are not an object or ride on a raw job; the reference
// print server's admin route taking them.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useAgentFixture, logLines, eventually, waitForLog, deferred } from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function openLinked(options = {}) {
  const opened = await fixture.open({ clock: true, storage: fixture.linkedStorage(), ...options });
  await waitForLog(opened.page, 'Starting cloud telemetry loop...');
  return opened;
}

function updatesOf(job) {
  return fixture.server.apiRequests('job-update')
    .filter((r) => r.path === `/api/jobs/${job.id}`)
    .map((r) => r.bodyText);
}

/** The lines of the job card's details, as [class, text]. */
async function cardDetails(page) {
  return page.$$eval('#current-job .job-details > *', (lines) => lines.map((line) => [line.className, line.textContent]));
}

/** The newest recent job's options line, or null without one. */
async function newestRecentOptions(page) {
  return page.$eval('#recent-jobs > li', (item) => item.querySelector('.job-options')?.textContent ?? null);
}

describe('print options of a job', () => {
  // The job's options, and the short form its card and the recent jobs show ('' for no line).
  const cases = [
    [{ paper: 'A4', duplex: 'long-edge', fit: 'actual' }, 'A4 · duplex · actual size'],
    [{ fit: 'fit', paper: { widthMm: 101.6, heightMm: 152.4 }, orientation: 'landscape' },
      '101.6×152.4 mm · landscape · fit to paper'],
    [{ tray: 'Tray 2', color: 'monochrome', pages: '1-3,5', duplex: 'short-edge', fit: 'shrink', orientation: 'portrait' },
      'portrait · duplex short edge · shrink to paper · pages 1-3,5 · monochrome · tray Tray 2'],
    [{ duplex: 'one-sided', color: 'color' }, 'one-sided · color'],
    // Values and members print_file does not know are shown as they came; print_file refuses them.
    [{ fit: 'sideways', paper: 7, staple: true }, 'paper 7 · fit sideways · staple true'],
    [{}, ''],
  ];

  it('hands each job\'s options to print_file unchanged and shows them in short form', async () => {
    const { page, bridge } = await openLinked();
    for (const [index, [options, summary]] of cases.entries()) {
      const token = `O${index}`;
      const print = deferred();
      bridge.printFile = () => print.promise;
      const job = fixture.server.queueJob({ token, options, copies: 2 });

      await page.clock.runFor(5000);
      await eventually(() => assert.equal(bridge.printCalls().length, index + 1));
      assert.deepEqual(bridge.printCalls().at(-1), { filePath: job.file_url, printerName: 'Office Laser', copies: 2, options },
        summary);
      const expectedDetails = [['', '2x Units • PDF'], ...(summary ? [['job-options', summary]] : []),
        ['file-path', 'Source: Cloud storage']];
      assert.deepEqual(await cardDetails(page), expectedDetails, summary);

      print.resolve('Successfully printed to Office Laser');
      await waitForLog(page, `Job ${token} finalized.`);
      // The finished card keeps the line, and the recent jobs show it too.
      assert.deepEqual(await cardDetails(page), expectedDetails, summary);
      assert.equal(await newestRecentOptions(page), summary || null, summary);
    }
    // The recent jobs keep the short form across a reload.
    await page.reload();
    await eventually(async () => assert.deepEqual(
      await page.$$eval('#recent-jobs .job-options', (lines) => lines.map((line) => line.textContent)),
      cases.map(([, summary]) => summary).filter(Boolean).reverse()));
  });

  it('calls print_file without an options key for a job without options or with null ones', async () => {
    const { page, bridge } = await openLinked();
    const jobs = [fixture.server.queueJob({ token: 'N1' }), fixture.server.queueJob({ token: 'N2', options: null })];
    for (const job of jobs) {
      await page.clock.runFor(5000);
      await waitForLog(page, `Job ${job.token} finalized.`);
      assert.deepEqual(await cardDetails(page), [['', '1x Units • PDF'], ['file-path', 'Source: Cloud storage']]);
    }
    assert.deepEqual(bridge.printCalls(), jobs.map((job) => ({ filePath: job.file_url, printerName: 'Office Laser', copies: 1 })));
    assert.equal(await newestRecentOptions(page), null);
  });

  it('shows options holding markup as text', async () => {
    const { page, bridge } = await openLinked();
    const print = deferred();
    bridge.printFile = () => print.promise;
    const tray = '<img src=x onerror="window.__injected=1">';
    fixture.server.queueJob({ token: 'M1', options: { paper: '<b>A4</b>', tray } });
    await page.clock.runFor(5000);
    await eventually(async () => assert.deepEqual((await cardDetails(page))[1], ['job-options', `<b>A4</b> · tray ${tray}`]));
    print.resolve('Successfully printed to Office Laser');
    await waitForLog(page, 'Job M1 finalized.');
    assert.equal(await page.$$eval('#current-job b, #current-job img, #recent-jobs b, #recent-jobs img', (found) => found.length), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
  });

  const REFUSED_OPTIONS = "Refused: the job's print options must be an object";
  const REFUSED_RAW = "Refused: a raw job's bytes go to the printer unchanged, so it cannot carry print options";
  // Jobs that must not reach any print command, and why: print_raw cannot apply options, and
  // dropping them would print something the job did not ask for.
  const refused = [
    ['a text', { options: 'A4' }, REFUSED_OPTIONS],
    ['a number', { options: 42 }, REFUSED_OPTIONS],
    ['a list', { options: [{ paper: 'A4' }] }, REFUSED_OPTIONS],
    ['false', { options: false }, REFUSED_OPTIONS],
    ['a raw job with options', { type: 'zpl', options: { fit: 'actual' } }, REFUSED_RAW],
    ['a raw job with options of the wrong type', { type: 'EscPos', options: 'A4' }, REFUSED_OPTIONS],
  ];

  it('refuses options that are not an object and raw jobs with options, reports them failed and polls on', async () => {
    const { page, bridge } = await openLinked();
    for (const [index, [name, fields, reason]] of refused.entries()) {
      const token = `R${index}`;
      const job = fixture.server.queueJob({ token, ...fields });
      await page.clock.runFor(5000);
      await waitForLog(page, `Job ${token} marked failed on server.`);
      assert.deepEqual(bridge.calls.filter((call) => call.command.startsWith('print_')), [], name);
      // Refused before the printing update, like a refused document.
      assert.deepEqual(updatesOf(job), [JSON.stringify({ status: 'failed', error: reason })], name);
      assert.deepEqual((await logLines(page)).slice(0, 2), [`Job ${token} marked failed on server.`,
        `Processing failed: ${reason}`], name);
      assert.equal(await page.$eval('#current-job .job-error', (el) => el.textContent), reason, name);
    }

    // A raw job whose options are empty or null asks nothing of print_raw: it prints, without them.
    for (const [index, options] of [{}, null].entries()) {
      const job = fixture.server.queueJob({ token: `Z${index}`, type: 'zpl', options });
      await page.clock.runFor(5000);
      await waitForLog(page, `Job Z${index} finalized.`);
      assert.deepEqual(bridge.calls.filter((call) => call.command.startsWith('print_')).at(-1), {
        command: 'print_raw', args: { filePath: job.file_url, printerName: 'Office Laser', copies: 1 },
      });
    }
  });
});

describe('reference print server: options of a job', () => {
  async function postJob(body) {
    const response = await fetch(`${fixture.server.origin}/_admin/jobs`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body,
    });
    return { status: response.status, body: await response.json() };
  }

  async function heartbeatJobs() {
    const response = await fetch(`${fixture.server.url}/api/agent/heartbeat`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"printerId":"node-7f3a"}',
    });
    return (await response.json()).jobs;
  }

  it('stores the options of a created job and hands them to the agent unchanged', async () => {
    const options = { paper: { widthMm: 100, heightMm: 150 }, fit: 'actual', pages: '1-2' };
    const created = await postJob(JSON.stringify({ token: 'L1', options }));
    assert.equal(created.status, 201);
    assert.deepEqual(created.body.options, options);
    // Without options, or with null ones, the job carries no options member.
    for (const body of ['{"token":"L2"}', '{"token":"L3","options":null}', '']) {
      const plain = await postJob(body);
      assert.equal(plain.status, 201, body);
      assert.equal('options' in plain.body, false, body);
    }
    const jobs = await heartbeatJobs();
    assert.deepEqual(jobs.map((job) => [job.token, job.options]), [['L1', options], ['L2', undefined],
      ['L3', undefined], ['T0004', undefined]]);
  });

  it('answers 400 for options that are not an object and for a job that is not one', async () => {
    const cases = [
      ['{"options":"A4"}', 'options must be an object, got string'],
      ['{"options":["A4"]}', 'options must be an object, got an array'],
      ['{"options":3}', 'options must be an object, got number'],
      ['["A4"]', 'a job must be a JSON object'],
      ['{"options":', 'the body is not JSON'],
    ];
    for (const [body, error] of cases) {
      assert.deepEqual(await postJob(body), { status: 400, body: { error } }, body);
    }
    assert.deepEqual(await heartbeatJobs(), []);
  });
});
