// Job handling: printing, the three job updates, failures, copies and routing.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  useAgentFixture, logLines, statusOf, eventually, settle, waitForLog, deferred, FakeBridge, PRINTERS,
} from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

/** Opens a linked page and waits until its heartbeat timer runs. */
async function openLinked({ storage, ...options } = {}) {
  const opened = await fixture.open({ clock: true, storage: fixture.linkedStorage(storage), ...options });
  await waitForLog(opened.page, 'Starting cloud telemetry loop...');
  return opened;
}

function jobUpdates() {
  return fixture.server.apiRequests('job-update').map((r) => [r.path, r.bodyText]);
}

async function jobCard(page) {
  return page.$eval('#current-job', (area) => {
    const card = area.querySelector('.job-card');
    if (!card) {
      return { idle: area.textContent.trim() };
    }
    return {
      className: card.className,
      token: card.querySelector('.job-header .token').textContent,
      badge: card.querySelector('.job-header .badge').textContent,
      details: [...card.querySelectorAll('.job-details > *')].map((line) => [line.className, line.textContent]),
      fill: card.querySelector('.progress-bar > .progress-fill').className,
    };
  });
}

// The card area while no job is running and none has ended since the page started.
const IDLE = { idle: 'Scanning for routed instructions...' };

/** The finished job's card, which stays until the next job: [classes, token, badge, error]. */
async function outcomeCard(page) {
  return page.$eval('#current-job', (area) => {
    const card = area.querySelector('.job-card');
    if (!card) {
      return area.textContent.trim();
    }
    return [card.className, card.querySelector('.token').textContent, card.querySelector('.badge').textContent,
      card.querySelector('.job-error')?.textContent ?? null, card.querySelector('.progress-bar') !== null];
  });
}

describe('job flow', () => {
  const cases = [
    {
      name: 'with file_path',
      job: { copies: 2 },
      path: '/api/jobs/job-1',
      done: '{"status":"done","file_path":"jobs/document-1.pdf"}',
    },
    {
      name: 'without file_path, and an id that needs percent-encoding',
      job: { id: 'batch 7/a?b', file_path: undefined, copies: 2 },
      path: '/api/jobs/batch%207%2Fa%3Fb',
      done: '{"status":"done"}',
    },
  ];
  for (const c of cases) {
    it(`prints a job and reports printing, then done (${c.name})`, async () => {
      const { page, bridge } = await openLinked();
      const job = fixture.server.queueJob(c.job);
      const print = deferred();
      bridge.printFile = () => print.promise;

      await page.clock.runFor(5000);
      await eventually(() => assert.equal(bridge.printCalls().length, 1));
      assert.deepEqual(bridge.printCalls(), [{ filePath: job.file_url, printerName: 'Office Laser', copies: 2 }]);
      assert.deepEqual(jobUpdates(), [[c.path, '{"status":"printing","printer_id":"node-7f3a"}']]);
      assert.deepEqual(await jobCard(page), {
        className: 'job-card processing',
        token: 'T0001',
        badge: 'Processing',
        details: [['', '2x Units • PDF'], ['file-path', 'Source: Cloud storage']],
        fill: 'progress-fill animate-progress',
      });

      // While the job is in hand the timer's ticks send nothing.
      await page.clock.runFor(15000);
      await settle();
      assert.equal(fixture.server.apiRequests('heartbeat').length, 1);

      print.resolve('Successfully printed to Office Laser');
      await waitForLog(page, 'Job T0001 finalized.');
      assert.deepEqual(jobUpdates(), [
        [c.path, '{"status":"printing","printer_id":"node-7f3a"}'],
        [c.path, c.done],
      ]);
      assert.deepEqual((await logLines(page)).slice(0, 4), [
        'Job T0001 finalized.',
        'Hardware response: Successfully printed to Office Laser',
        'Routing to Office Laser...',
        'Instruction received: Token T0001',
      ]);
      assert.deepEqual(await outcomeCard(page), ['job-card done', 'T0001', 'Done', null, false]);
      assert.equal(fixture.server.jobs[0].state, 'done');

      // Back to polling: the next tick sends a heartbeat again.
      await page.clock.runFor(5000);
      await eventually(() => assert.equal(fixture.server.apiRequests('heartbeat').length, 2));
    });
  }

  it('fails a job with "No output printer selected" when no printer is listed', async () => {
    const bridge = new FakeBridge();
    bridge.listPrinters = () => [];
    const { page } = await openLinked({ bridge });
    fixture.server.queueJob();

    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 marked failed on server.');
    assert.deepEqual(bridge.printCalls(), []);
    assert.deepEqual(jobUpdates(), [['/api/jobs/job-1', '{"status":"failed","error":"No output printer selected"}']]);
    assert.deepEqual((await logLines(page)).slice(0, 3), [
      'Job T0001 marked failed on server.',
      'Processing failed: No output printer selected',
      'Instruction received: Token T0001',
    ]);
    assert.deepEqual(await outcomeCard(page), ['job-card failed', 'T0001', 'Failed', 'No output printer selected', false]);
  });

  it('reports a rejected print as failed with the native error text', async () => {
    const { page, bridge } = await openLinked();
    const error = 'Printer Office Laser is offline';
    bridge.printFile = () => {
      throw error;
    };
    fixture.server.queueJob();

    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 marked failed on server.');
    assert.deepEqual(jobUpdates(), [
      ['/api/jobs/job-1', '{"status":"printing","printer_id":"node-7f3a"}'],
      ['/api/jobs/job-1', `{"status":"failed","error":"${error}"}`],
    ]);
    assert.deepEqual((await logLines(page)).slice(0, 4), [
      'Job T0001 marked failed on server.',
      `Processing failed: ${error}`,
      'Routing to Office Laser...',
      'Instruction received: Token T0001',
    ]);
  });

  it('handles a job without type, shows it as UNKNOWN and goes on polling', async () => {
    const { page, bridge } = await openLinked();
    fixture.server.queueJob({ type: undefined, copies: 1 });
    const print = deferred();
    bridge.printFile = () => print.promise;

    await page.clock.runFor(5000);
    await eventually(() => assert.equal(bridge.printCalls().length, 1));
    assert.deepEqual((await jobCard(page)).details[0], ['', '1x Units • UNKNOWN']);
    print.resolve('Successfully printed to Office Laser');
    await waitForLog(page, 'Job T0001 finalized.');

    bridge.printFile = () => 'Successfully printed to Office Laser';
    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0002 finalized.');
  });

  it('shows job members and error texts holding markup as text', async () => {
    const { page, bridge } = await openLinked();
    const token = '<b>T1</b>';
    const error = 'Printer <img src=x onerror="window.__injected=1"> refused';
    const print = deferred();
    bridge.printFile = () => print.promise;
    fixture.server.queueJob({ token, type: '<i>pdf</i>', copies: '<u>2</u>' });

    await page.clock.runFor(5000);
    await eventually(() => assert.equal(bridge.printCalls().length, 1));
    const card = await jobCard(page);
    assert.equal(card.token, token);
    assert.deepEqual(card.details[0], ['', '<u>2</u>x Units • <I>PDF</I>']);
    print.reject(error);
    await waitForLog(page, `Job ${token} marked failed on server.`);
    assert.ok((await logLines(page)).includes(`Processing failed: ${error}`));
    assert.equal(await page.$$eval('#log b, #log img, #current-job b, #current-job i', (found) => found.length), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
  });

  it('takes only the first of three jobs in one answer and leaves the others to later heartbeats', async () => {
    const { page, bridge } = await openLinked();
    const jobs = [fixture.server.queueJob(), fixture.server.queueJob(), fixture.server.queueJob()];

    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    const firstAnswerJobs = fixture.server.apiRequests('heartbeat').length;
    assert.equal(firstAnswerJobs, 1);
    assert.deepEqual(bridge.printCalls().map((args) => args.filePath), [jobs[0].file_url]);
    assert.deepEqual(jobUpdates().map(([path]) => path), ['/api/jobs/job-1', '/api/jobs/job-1']);

    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0002 finalized.');
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0003 finalized.');
    assert.deepEqual(bridge.printCalls().map((args) => args.filePath), jobs.map((job) => job.file_url));
  });
});

describe('documents', () => {
  const REFUSED = "Refused: the job's document must be an http or https address";
  // file_url values that must never reach print_file: each would have it open a local
  // file, sign in to a share, or run no download at all.
  const refused = [
    ['an absolute local path', '/etc/hostname'],
    ['a file: address', 'file:///etc/passwd'],
    ['a UNC path', '\\\\192.0.2.1\\share\\label.pdf'],
    ['a drive path', 'C:\\Users\\Public\\label.pdf'],
    ['a relative path', 'jobs/document-1.pdf'],
    ['a relative path beginning with "http"', 'httpdocs/label.pdf'],
    ['a javascript: address', 'javascript:alert(1)'],
    ['a data: address', 'data:application/pdf;base64,JVBERi0xLjQK'],
    ['an ftp: address', 'ftp://192.0.2.1/label.pdf'],
    ['an upper-case scheme, a local path to print_file', 'HTTPS://PRINT.EXAMPLE.COM/label.pdf'],
    ['a web address after white space', ' https://print.example.com/label.pdf'],
    ['a scheme without a host', 'http://'],
    ['an empty text', ''],
    ['no file_url', undefined],
    ['null', null],
    ['a number', 42],
    ['a list holding a web address', ['https://print.example.com/label.pdf']],
  ];
  // Web addresses go to print_file exactly as received.
  const accepted = [
    'https://print.example.com/jobs/1.pdf?sig=a%2Fb&name=%27x%27',
    'http://[::1]:8080/label 1.pdf',
  ];

  it('refuses every job whose document is not a web address, reports it failed and polls on', async () => {
    const { page, bridge } = await openLinked();
    // One page runs the whole table, one job per case.
    for (const [index, [name, fileUrl]] of refused.entries()) {
      const token = `R${index}`;
      const job = fixture.server.queueJob({ token, file_url: fileUrl });
      await page.clock.runFor(5000);
      await waitForLog(page, `Job ${token} marked failed on server.`);
      assert.deepEqual(bridge.printCalls(), [], name);
      assert.deepEqual(jobUpdates().filter(([path]) => path === `/api/jobs/${job.id}`), [
        [`/api/jobs/${job.id}`, JSON.stringify({ status: 'failed', error: REFUSED })],
      ], name);
      assert.deepEqual((await logLines(page)).slice(0, 3), [
        `Job ${token} marked failed on server.`,
        `Processing failed: ${REFUSED}`,
        `Instruction received: Token ${token}`,
      ], name);
      assert.deepEqual(await outcomeCard(page), ['job-card failed', token, 'Failed', REFUSED, false], name);
    }
    assert.equal(fixture.server.apiRequests('heartbeat').length, refused.length);

    for (const [index, fileUrl] of accepted.entries()) {
      const token = `A${index}`;
      fixture.server.queueJob({ token, file_url: fileUrl });
      await page.clock.runFor(5000);
      await waitForLog(page, `Job ${token} finalized.`);
    }
    assert.deepEqual(bridge.printCalls().map((args) => args.filePath), accepted);
  });
});

describe('routing by job type', () => {
  // Receipt and label languages go to print_raw, in any letter case; everything else, a missing
  // type included, to print_file. Both get the same three arguments.
  const cases = [
    ['zpl', 'print_raw'],
    ['ZPL', 'print_raw'],
    ['EscPos', 'print_raw'],
    ['epl', 'print_raw'],
    ['raw', 'print_raw'],
    ['pdf', 'print_file'],
    ['PDF', 'print_file'],
    ['zpl2', 'print_file'],
    [' zpl', 'print_file'],
    [undefined, 'print_file'],
    [7, 'print_file'],
  ];

  it('sends raw jobs to print_raw and documents to print_file', async () => {
    const { page, bridge } = await openLinked();
    for (const [index, [type, command]] of cases.entries()) {
      const token = `T${index}`;
      const job = fixture.server.queueJob({ token, type, copies: 2 });
      await page.clock.runFor(5000);
      await waitForLog(page, `Job ${token} finalized.`);
      const call = bridge.calls.filter((c) => c.command.startsWith('print_')).at(-1);
      assert.deepEqual(call, {
        command,
        args: { filePath: job.file_url, printerName: call.args.printerName, copies: 2 },
      }, String(type));
    }
  });

  it('shows a raw job\'s type on its card', async () => {
    const { page, bridge } = await openLinked();
    const print = deferred();
    bridge.printFile = () => print.promise;
    fixture.server.queueJob({ token: 'Z1', type: 'zpl', copies: 3 });
    await page.clock.runFor(5000);
    await eventually(async () => assert.equal((await jobCard(page)).details?.[0]?.[1], '3x Units • ZPL'));
    print.resolve('Successfully printed to Label Writer');
    await waitForLog(page, 'Job Z1 finalized.');
  });
});

describe('copies', () => {
  // The job's copies as received, and what print_file is asked for (null: refused there).
  const cases = [
    [3, 3],
    ['3', 3],
    [0, 1],
    ['', 1],
    ['abc', 1],
    [undefined, 1],
    [2.7, 2],
    ['0x10', 16],
    [' 4 pages', 4],
    [-1, null],
  ];

  it('converts copies for print_file', async () => {
    const { page, bridge } = await openLinked();
    // One page runs the whole table, one job per case.
    for (const [index, [copies, expected]] of cases.entries()) {
      const label = `copies ${JSON.stringify(copies) ?? 'missing'} -> ${expected ?? 'refused'}`;
      const token = `C${index}`;
      const job = fixture.server.queueJob({ token, copies });
      await page.clock.runFor(5000);
      const ending = expected === null ? `Job ${token} marked failed on server.` : `Job ${token} finalized.`;
      await waitForLog(page, ending);
      const call = bridge.printCalls().at(-1);
      assert.equal(call.filePath, job.file_url, label);
      assert.equal(call.copies, expected ?? copies, label);
      if (expected === null) {
        const failed = fixture.server.apiRequests('job-update').at(-1).body;
        assert.equal(failed.status, 'failed', label);
        assert.match(failed.error, /^invalid args `copies` for command `print_file`: /, label);
        assert.ok((await logLines(page)).includes(`Processing failed: ${failed.error}`), label);
      }
    }
  });
});

describe('job updates that fail', () => {
  const cases = [
    {
      name: 'done update dropped',
      answers: [{}, { destroy: true }],
      lines: ['Failed to mark job done: the print server cannot be reached (Failed to fetch)'],
    },
    {
      name: 'done update answered 500',
      answers: [{}, { status: 500 }],
      lines: ['Job T0001 finalized.'],
    },
    {
      name: 'failed update dropped after a rejected print',
      printError: 'Printer Office Laser not found',
      answers: [{}, { destroy: true }],
      lines: ['Processing failed: Printer Office Laser not found', 'Failed to mark job failed: the print server cannot be reached (Failed to fetch)'],
    },
  ];
  for (const c of cases) {
    it(`logs and goes on: ${c.name}`, async () => {
      const { page, bridge } = await openLinked();
      if (c.printError) {
        bridge.printFile = () => {
          throw c.printError;
        };
      }
      fixture.server.script('job-update', ...c.answers);
      fixture.server.queueJob();

      await page.clock.runFor(5000);
      await waitForLog(page, c.lines.at(-1));
      const lines = await logLines(page);
      for (const line of c.lines) {
        assert.ok(lines.includes(line), `log lacks ${line}`);
      }
      assert.equal(bridge.printCalls().length, 1, 'the print went ahead');
      // The finished job's card stays, with its outcome, until the next job.
      const [className, token, , , running] = await outcomeCard(page);
      assert.match(className, /^job-card (done|failed)$/);
      assert.deepEqual([token, running], ['T0001', false]);
      assert.equal(lines.some((line) => line.startsWith('Job T0001 marked failed')), false);

      // The page is idle again and polls on.
      await page.clock.runFor(5000);
      await eventually(() => assert.equal(fixture.server.apiRequests('heartbeat').length, 2));
    });
  }
});

describe('at most once', () => {
  const PRINTING = '{"status":"printing","printer_id":"node-7f3a"}';
  const DONE = '{"status":"done","file_path":"jobs/document-1.pdf"}';
  const notTaken = (reason) => `Job T0001 not taken: the server did not accept the printing update (${reason})`;

  const TRYING = 'Job T0001: no answer to the printing update; trying again';

  // Answers to the "printing" updates of successive offers of one job, before the server
  // accepts one, and the line the page logs for each. The reference server keeps offering a job
  // until an update of it is accepted, as the proxy that blocked PATCH did; an update without an
  // answer is said once to be tried again.
  const cases = [
    { name: 'answered 503', refusals: [{ status: 503 }], lines: [notTaken('status 503')] },
    { name: 'not answered', refusals: [{ destroy: true }], lines: [TRYING] },
    {
      name: 'refused on five heartbeats in a row',
      refusals: [{ status: 503 }, { status: 503 }, { status: 405 }, { destroy: true }, { status: 503 }],
      lines: [notTaken('status 503'), notTaken('status 503'), notTaken('status 405'), TRYING, notTaken('status 503')],
    },
  ];
  for (const c of cases) {
    it(`prints nothing until the printing update is accepted: ${c.name}`, async () => {
      const { page, bridge } = await openLinked();
      fixture.server.script('job-update', ...c.refusals);
      fixture.server.queueJob();

      for (let offer = 1; offer <= c.refusals.length; offer++) {
        await page.clock.runFor(5000);
        await eventually(() => assert.equal(jobUpdates().length, offer));
        await eventually(async () => assert.equal((await logLines(page))[0], c.lines[offer - 1]));
        assert.equal(await page.$eval('#log .log-entry', (el) => el.className), 'log-entry log-warning');
        assert.deepEqual(bridge.printCalls(), []);
        assert.deepEqual(await jobCard(page), IDLE);
      }

      await page.clock.runFor(5000);
      await waitForLog(page, 'Job T0001 finalized.');
      assert.equal(bridge.printCalls().length, 1);
      const updates = jobUpdates().map(([, body]) => body);
      assert.deepEqual(updates, [...c.refusals.map(() => PRINTING), PRINTING, DONE], 'no failed update');
      assert.equal((await logLines(page)).filter((line) => line === TRYING).length, c.lines.filter((l) => l === TRYING).length);
    });
  }

  it('waits 30 seconds for a printing update, then sends it again at the next heartbeat', async () => {
    const { page, bridge } = await openLinked();
    fixture.server.script('job-update', { hang: true });
    fixture.server.queueJob();

    await page.clock.runFor(5000);
    await fixture.server.waitForRequest((r) => r.method === 'PATCH');
    await page.clock.runFor(30000);
    await waitForLog(page, TRYING);
    assert.equal(bridge.printCalls().length, 0);

    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    assert.equal(bridge.printCalls().length, 1);
  });

  it('does not print a done job offered again, also after a reload, and resends its result', async () => {
    const { page, bridge } = await openLinked();
    const job = fixture.server.queueJob();
    // The "done" update is lost; the server then offers the job again and again.
    fixture.server.script('job-update', {}, { destroy: true }, { status: 503 });
    fixture.server.script('heartbeat', {}, { body: { jobs: [job] } }, { body: { jobs: [job] } });

    await page.clock.runFor(5000);
    await waitForLog(page, 'Failed to mark job done: the print server cannot be reached (Failed to fetch)');
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 was already printed; sent its result again');
    assert.equal(await page.$eval('#log .log-entry', (el) => el.className), 'log-entry log-warning');

    await page.reload();
    await waitForLog(page, 'Starting cloud telemetry loop...');
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 was already printed; sent its result again');

    assert.equal(bridge.printCalls().length, 1);
    assert.deepEqual(jobUpdates().map(([, body]) => body), [PRINTING, DONE, DONE, DONE]);
    assert.equal(fixture.server.jobs[0].state, 'done');
  });

  it('prints a failed job again when the server offers it again', async () => {
    const { page, bridge } = await openLinked();
    const job = fixture.server.queueJob();
    bridge.printFile = () => {
      throw 'Printer Office Laser is out of paper';
    };
    fixture.server.script('heartbeat', {}, { body: { jobs: [job] } });

    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 marked failed on server.');
    bridge.printFile = (args) => `Successfully printed to ${args.printerName}`;
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    assert.equal(bridge.printCalls().length, 2);
  });
});

describe('routing', () => {
  it('fails jobs while the saved printer is not installed, and a scan that finds it clears the warning', async () => {
    const bridge = new FakeBridge();
    bridge.listPrinters = () => [{ name: 'Office Laser', status: 'Ready' }];
    const { page } = await openLinked({ bridge, storage: { sp_target_printer: 'Label Writer' } });
    const warning = { text: 'The saved printer Label Writer is not installed', className: 'status status-warning' };
    assert.deepEqual(await statusOf(page), warning);
    assert.deepEqual(await page.$$eval('#printer-select option', (options) => options.map((o) => [o.value, o.textContent])),
      [['', 'Choose a printer'], ['Office Laser', 'Office Laser']]);
    assert.equal(await page.inputValue('#printer-select'), '');

    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 marked failed on server.');
    assert.deepEqual(bridge.printCalls(), []);
    assert.deepEqual(jobUpdates(), [['/api/jobs/job-1', '{"status":"failed","error":"No output printer selected"}']]);
    // The heartbeat succeeded, yet the missing printer stays the news.
    assert.deepEqual(await statusOf(page), warning);

    bridge.listPrinters = () => PRINTERS;
    await page.click('#refresh-btn');
    await eventually(async () => assert.deepEqual(await statusOf(page),
      { text: 'Linked & Scanning', className: 'status status-success' }));
    assert.equal(await page.inputValue('#printer-select'), 'Label Writer');
  });

  it('stores a chosen printer at once, without "Save & Connect", and prints on it', async () => {
    const { page, bridge } = await openLinked({ storage: { sp_target_printer: 'Label Writer' } });
    assert.equal(await page.inputValue('#printer-select'), 'Label Writer');

    await page.selectOption('#printer-select', 'Office Laser');
    assert.equal((await logLines(page))[0], 'Target printer set to Office Laser');
    assert.equal(await page.evaluate(() => localStorage.getItem('sp_target_printer')), 'Office Laser');
    fixture.server.queueJob();
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    assert.equal(bridge.printCalls()[0].printerName, 'Office Laser');

    // A scan and a reload keep the choice.
    await page.click('#refresh-btn');
    await eventually(async () => assert.equal((await logLines(page))[0], 'Found 2 local printer(s)'));
    assert.equal(await page.inputValue('#printer-select'), 'Office Laser');
    await page.reload();
    await waitForLog(page, 'Found 2 local printer(s)');
    assert.equal(await page.inputValue('#printer-select'), 'Office Laser');
  });

  it('chooses the first printer on a first start only when the operator picks it', async () => {
    const { page } = await openLinked({ storage: { sp_target_printer: '' } });
    assert.deepEqual(await statusOf(page), { text: 'No target printer chosen', className: 'status status-warning' });
    await page.selectOption('#printer-select', 'Office Laser');
    assert.equal((await statusOf(page)).text, 'Connecting...');
    assert.deepEqual(await page.$$eval('#printer-select option', (options) => options.map((o) => o.value)),
      ['Office Laser', 'Label Writer']);
  });
});
