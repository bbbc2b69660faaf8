// Start-up of the page: without the bridge, unconfigured, configured, and the printer scan.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  useAgentFixture, logLines, statusOf, eventually, settle, waitForLog, FakeBridge, PRINTERS,
} from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function printerListTexts(page) {
  return page.$$eval('#printer-list > *', (items) => items.map((item) => ({
    className: item.className,
    text: item.textContent,
    title: item.title,
    dots: [...item.querySelectorAll('.status-dot')].map((dot) => dot.className),
  })));
}

async function selectState(page) {
  return page.$eval('#printer-select', (select) => ({
    options: [...select.options].map((option) => [option.value, option.textContent]),
    value: select.value,
  }));
}

describe('start-up', () => {
  it('stops at its first step when the bridge is missing', async () => {
    const { page } = await fixture.open({ bridge: null, clock: true, storage: fixture.linkedStorage() });
    await settle();
    assert.deepEqual(await statusOf(page), { text: 'Initializing...', className: 'status' });

    // Nothing is attached: the settings button does not open the panel.
    await page.click('#settings-toggle');
    assert.equal(await page.$eval('#settings-panel', (el) => el.className), 'settings-panel hidden');
    await page.clock.runFor(20000);
    await settle();
    assert.deepEqual(await logLines(page), []);
    assert.deepEqual(fixture.server.requests, []);
  });

  it('asks for configuration on first start with empty storage and contacts no server', async () => {
    const { page, bridge } = await fixture.open({ clock: true });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));

    assert.deepEqual(await statusOf(page), { text: 'Configuration Required', className: 'status status-warning' });
    assert.equal(await page.$eval('#settings-panel', (el) => el.classList.contains('hidden')), false);
    assert.equal(await page.inputValue('#server-url'), '');
    assert.equal(await page.inputValue('#printer-uuid'), '');
    assert.deepEqual(await printerListTexts(page), [
      { className: 'printer-item', text: '🖨️Office Laser', title: 'Ready', dots: ['status-dot online'] },
      { className: 'printer-item', text: '🖨️Label Writer', title: 'Offline', dots: ['status-dot offline'] },
    ]);
    // Nobody chose a printer yet, so none is shown as chosen.
    assert.deepEqual(await selectState(page), {
      options: [['', 'Choose a printer'], ...PRINTERS.map((printer) => [printer.name, printer.name])],
      value: '',
    });
    assert.deepEqual(await logLines(page), ['Found 2 local printer(s)']);
    assert.equal(await page.textContent('#last-contact'), 'No contact yet');
    assert.deepEqual(bridge.calls, [
      { command: 'list_printers_local', args: {} },
      // Kept for the diagnostics bundle.
      {
        command: 'plugin:diagnostics|save_page_state',
        args: { settings: { serverUrl: '', printerUuid: '', targetPrinter: '' }, recentJobs: [] },
      },
    ]);

    await page.clock.runFor(60000);
    await settle();
    assert.deepEqual(fixture.server.requests, []);
  });

  it('starts polling with both settings stored and sends the first heartbeat five seconds later', async () => {
    const { page } = await fixture.open({ clock: true, storage: fixture.linkedStorage() });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));

    assert.equal((await statusOf(page)).className, 'status status-warning');
    assert.equal(await page.inputValue('#server-url'), fixture.server.url);
    assert.equal(await page.inputValue('#printer-uuid'), 'node-7f3a');
    assert.equal(await page.$eval('#settings-panel', (el) => el.classList.contains('hidden')), true);
    assert.deepEqual(await logLines(page), ['Starting cloud telemetry loop...', 'Found 2 local printer(s)']);

    await page.clock.runFor(4999);
    await settle();
    assert.deepEqual(fixture.server.requests, []);

    await page.clock.runFor(1);
    const heartbeat = await fixture.server.waitForRequest((r) => r.method === 'POST');
    assert.equal(heartbeat.path, '/api/agent/heartbeat');
    assert.equal(heartbeat.bodyText, '{"printerId":"node-7f3a","agentVersion":"1.0.0","platform":"windows","printerState":"Ready"}');
    assert.equal(heartbeat.headers['content-type'], 'application/json');
    assert.equal(heartbeat.headers.cookie, undefined);
    assert.equal(heartbeat.headers.authorization, undefined);
    assert.equal(heartbeat.headers.origin, new URL(fixture.pageServer.url).origin);
    // The JSON POST is cross-origin, so the browser asked the server first.
    const preflight = fixture.server.requests.find((r) => r.method === 'OPTIONS');
    assert.equal(preflight.headers['access-control-request-method'], 'POST');

    // The page sends no heartbeat while one is outstanding: the next tick only counts once the
    // first answer has been taken in, which takes real time on a loaded machine.
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Linked & Scanning'));
    await page.clock.runFor(5000);
    await eventually(() => assert.equal(fixture.server.apiRequests('heartbeat').length, 2));
  });
});

describe('printer scan', () => {
  it('logs a failed scan, keeps the lists as they were and goes on starting', async () => {
    const bridge = new FakeBridge();
    bridge.listPrinters = () => {
      throw 'Failed to enumerate printers: Access is denied. (os error 5)';
    };
    const { page } = await fixture.open({ bridge });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
    assert.deepEqual(await logLines(page), ['Printer scan failed: Failed to enumerate printers: Access is denied. (os error 5)']);
    assert.deepEqual(await printerListTexts(page), []);

    bridge.listPrinters = () => PRINTERS;
    await page.click('#refresh-btn');
    await waitForLog(page, 'Found 2 local printer(s)');

    bridge.listPrinters = () => {
      throw 'Failed to enumerate printers: exit code: 1';
    };
    await page.click('#refresh-btn');
    await waitForLog(page, 'Printer scan failed: Failed to enumerate printers: exit code: 1');
    assert.equal((await printerListTexts(page)).length, 2);
    assert.equal((await selectState(page)).options.length, 3);
  });

  it('shows "No printers detected" and an empty selection for an empty list', async () => {
    const { page, bridge } = await fixture.open();
    await waitForLog(page, 'Found 2 local printer(s)');
    bridge.listPrinters = () => [];
    await page.click('#refresh-btn');
    await waitForLog(page, 'Found 0 local printer(s)');
    assert.deepEqual(await printerListTexts(page), [{ className: 'empty', text: 'No printers detected', title: '', dots: [] }]);
    assert.deepEqual(await selectState(page), { options: [], value: '' });
  });

  it('marks only printers that are not "Offline" as online and shows each status word as a tooltip', async () => {
    // Status word from list_printers_local, and the marker it gets.
    const cases = [
      ['Ready', 'status-dot online'],
      ['Printing', 'status-dot online'],
      ['Warming Up', 'status-dot online'],
      ['Offline', 'status-dot offline'],
      // The print pipeline refuses exactly "Offline", so the marker follows the same word.
      ['offline', 'status-dot online'],
    ];
    const bridge = new FakeBridge();
    bridge.listPrinters = () => cases.map(([status], index) => ({ name: `P${index}`, status, is_default: false }));
    const { page } = await fixture.open({ bridge });
    await waitForLog(page, `Found ${cases.length} local printer(s)`);

    assert.deepEqual(await printerListTexts(page), cases.map(([status, dot], index) => ({
      className: 'printer-item',
      text: `🖨️P${index}`,
      title: status,
      dots: [dot],
    })));
    // Offline printers stay choosable: routing is the operator's call.
    assert.equal((await selectState(page)).options.length, cases.length + 1);
  });

  it('shows a printer name holding markup as text', async () => {
    const name = 'Front <img src=x onerror="window.__injected=1"> & <b>Desk</b>';
    const bridge = new FakeBridge();
    bridge.listPrinters = () => [{ name, status: 'Ready', is_default: false }];
    const { page } = await fixture.open({ bridge });
    await waitForLog(page, 'Found 1 local printer(s)');

    assert.deepEqual((await printerListTexts(page)).map((item) => item.text), [`🖨️${name}`]);
    assert.deepEqual((await selectState(page)).options, [['', 'Choose a printer'], [name, name]]);
    assert.equal(await page.$$eval('#printer-list img, #printer-list b', (found) => found.length), 0);
    await settle(100);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
  });
});
