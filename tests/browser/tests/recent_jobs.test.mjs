// Recent jobs (kept in local storage across reloads, failures in full and in the error
// colour) and the test page button.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  useAgentFixture, logLines, eventually, waitForLog, FakeBridge,
} from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function recentJobs(page) {
  return page.$$eval('#recent-jobs > li', (items) => items.map((item) => ({
    className: item.className,
    token: item.querySelector('.token')?.textContent ?? null,
    printer: item.querySelector('.printer')?.textContent ?? null,
    outcome: item.querySelector('.outcome')?.textContent ?? item.textContent,
    error: item.querySelector('.job-error')?.textContent ?? null,
    outcomeColour: item.querySelector('.outcome') ? getComputedStyle(item.querySelector('.outcome')).color : null,
  })));
}

const ERROR_RED = 'rgb(239, 68, 68)';
const SUCCESS_GREEN = 'rgb(34, 197, 94)';

describe('recent jobs', () => {
  it('lists each job newest first with its failure text, and keeps them across a reload', async () => {
    const bridge = new FakeBridge();
    const failure = 'Printer Office Laser is offline\n(the spooler said: 0x00000709 <b>not bold</b>)';
    let prints = 0;
    bridge.printFile = () => {
      prints += 1;
      if (prints === 2) {
        throw failure;
      }
      return 'Successfully printed to Office Laser';
    };
    const { page } = await fixture.open({ clock: true, bridge, storage: fixture.linkedStorage() });
    await waitForLog(page, 'Starting cloud telemetry loop...');
    assert.deepEqual((await recentJobs(page)).map((item) => item.outcome), ['No jobs yet']);

    for (const token of ['T0001', 'T0002']) {
      fixture.server.queueJob({ token });
      await page.clock.runFor(5000);
      await waitForLog(page, token === 'T0001' ? 'Job T0001 finalized.' : 'Job T0002 marked failed on server.');
    }

    const expected = [
      {
        className: 'recent-job failed', token: 'T0002', printer: 'Office Laser', outcome: 'Failed', error: failure,
        outcomeColour: ERROR_RED,
      },
      {
        className: 'recent-job done', token: 'T0001', printer: 'Office Laser', outcome: 'Done', error: null,
        outcomeColour: SUCCESS_GREEN,
      },
    ];
    assert.deepEqual(await recentJobs(page), expected);

    await page.reload();
    await eventually(async () => assert.deepEqual(await recentJobs(page), expected));
  });

  it('keeps the newest 50 and starts afresh from damaged storage', async () => {
    const many = Array.from({ length: 50 }, (_, index) => ({
      time: '2025-03-04T08:00:00.000Z', token: `OLD${index}`, printer: 'Office Laser', outcome: 'done', error: '',
    }));
    const { page } = await fixture.open({
      clock: true, storage: fixture.linkedStorage({ sp_recent_jobs: JSON.stringify(many) }),
    });
    await eventually(async () => assert.equal((await recentJobs(page)).length, 50));
    fixture.server.queueJob({ token: 'NEW' });
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job NEW finalized.');
    const tokens = (await recentJobs(page)).map((item) => item.token);
    assert.equal(tokens.length, 50);
    assert.deepEqual([tokens[0], tokens[1], tokens.at(-1)], ['NEW', 'OLD0', 'OLD48']);

    const damaged = await fixture.open({ storage: fixture.linkedStorage({ sp_recent_jobs: '{not json' }) });
    await eventually(async () => assert.deepEqual(
      (await recentJobs(damaged.page)).map((item) => item.outcome), ['No jobs yet']));
  });
});

describe('the diagnostics bundle', () => {
  it('hands the settings and recent jobs to the native side at start and after each change', async () => {
    const { page, bridge } = await fixture.open({ clock: true, storage: fixture.linkedStorage() });
    const reports = () => bridge.calls.filter((c) => c.command === 'plugin:diagnostics|save_page_state').map((c) => c.args);
    const settings = { serverUrl: fixture.server.url, printerUuid: 'node-7f3a', targetPrinter: 'Office Laser' };
    await eventually(() => assert.deepEqual(reports(), [{ settings, recentJobs: [] }]));

    fixture.server.queueJob({ token: 'T0001' });
    await page.clock.runFor(5000);
    await waitForLog(page, 'Job T0001 finalized.');
    await eventually(() => assert.equal(reports().length, 2));
    assert.deepEqual(reports()[1].settings, settings);
    assert.deepEqual(reports()[1].recentJobs.map((job) => [job.token, job.printer, job.outcome]), [['T0001', 'Office Laser', 'done']]);

    await page.selectOption('#printer-select', 'Label Writer');
    await eventually(() => assert.equal(reports().at(-1).settings.targetPrinter, 'Label Writer'));
  });
});

describe('test page', () => {
  it('prints a one-page PDF naming the chosen printer through print_pdf_bytes', async () => {
    const { page, bridge } = await fixture.open({ clock: true, storage: fixture.linkedStorage() });
    await eventually(async () => assert.equal(await page.$eval('#printer-select', (s) => s.value), 'Office Laser'));
    await page.selectOption('#printer-select', 'Label Writer');
    await page.click('#test-page-btn');
    await waitForLog(page, 'Test page: Successfully printed to Label Writer');

    const calls = bridge.calls.filter((call) => call.command === 'print_pdf_bytes').map((call) => call.args);
    assert.equal(calls.length, 1);
    assert.deepEqual({ ...calls[0], pdfBase64: undefined }, { printerName: 'Label Writer', copies: 1, pdfBase64: undefined });
    const pdf = Buffer.from(calls[0].pdfBase64, 'base64').toString('latin1');
    assert.ok(pdf.startsWith('%PDF-1.4\n'));
    assert.ok(pdf.endsWith('%%EOF\n'));
    assert.match(pdf, /\/Count 1 /);
    assert.match(pdf, /\(Printer: Label Writer\) Tj/);
    // The cross-reference table points at each object exactly, or readers reject the file.
    const xref = Number(pdf.match(/startxref\n(\d+)\n/)[1]);
    assert.ok(pdf.startsWith('xref\n', xref));
    const offsets = [...pdf.slice(xref).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
    assert.equal(offsets.length, 5);
    offsets.forEach((offset, index) => assert.ok(pdf.startsWith(`${index + 1} 0 obj\n`, offset), `object ${index + 1}`));
    const length = Number(pdf.match(/\/Length (\d+) >>\nstream\n/)[1]);
    const start = pdf.indexOf('stream\n') + 'stream\n'.length;
    assert.equal(pdf.slice(start + length), pdf.slice(pdf.indexOf('\nendstream')));
    assert.equal(bridge.printCalls().length, 0, 'no job print was made');
  });

  it('writes a printer name with PDF syntax characters safely, and logs a failure', async () => {
    const bridge = new FakeBridge();
    const name = 'Back\\slash (Ä) printer ☃';
    bridge.listPrinters = () => [{ name, status: 'Ready', is_default: true }];
    bridge.printPdfBytes = () => {
      throw 'Printer is offline';
    };
    // The printer the test page goes to is the stored target printer.
    const { page } = await fixture.open({ bridge, storage: { sp_target_printer: name } });
    await eventually(async () => assert.equal(await page.$eval('#printer-select', (s) => s.value), name));
    await page.click('#test-page-btn');
    await waitForLog(page, 'Test page failed: Printer is offline');
    const call = bridge.calls.find((c) => c.command === 'print_pdf_bytes');
    const pdf = Buffer.from(call.args.pdfBase64, 'base64').toString('latin1');
    assert.ok(pdf.includes('(Printer: Back\\\\slash \\(\u00c4\\) printer ?) Tj'), pdf);
  });

  it('says so when no printer is chosen', async () => {
    const bridge = new FakeBridge();
    bridge.listPrinters = () => [];
    const { page } = await fixture.open({ bridge });
    await waitForLog(page, 'Found 0 local printer(s)');
    await page.click('#test-page-btn');
    await waitForLog(page, 'Test page: no output printer selected');
    assert.deepEqual(bridge.calls.filter((call) => call.command === 'print_pdf_bytes'), []);
    assert.ok((await logLines(page)).length > 0);
  });
});
