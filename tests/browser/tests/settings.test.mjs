// The settings panel, the save action, stored settings and the log's bound.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useAgentFixture, logLines, statusOf, eventually, settle, waitForLog, FakeBridge } from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

function storedSettings(page) {
  return page.evaluate(() => ['sp_server_url', 'sp_printer_uuid', 'sp_target_printer']
    .map((key) => [key, localStorage.getItem(key)]));
}

function isPanelHidden(page) {
  return page.$eval('#settings-panel', (el) => el.classList.contains('hidden'));
}

function heartbeats() {
  return fixture.server.apiRequests('heartbeat');
}

describe('settings', () => {
  it('opens and closes the panel with the settings button', async () => {
    const { page } = await fixture.open({ storage: fixture.linkedStorage() });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));
    assert.equal(await isPanelHidden(page), true);
    await page.click('#settings-toggle');
    assert.equal(await isPanelHidden(page), false);
    await page.click('#settings-toggle');
    assert.equal(await isPanelHidden(page), true);
  });

  it('saves trimmed values with the chosen printer and polls from five seconds after the save', async () => {
    const { page } = await fixture.open({ clock: true });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));

    await page.fill('#server-url', `  ${fixture.server.url}\t`);
    await page.fill('#printer-uuid', ' node-42 ');
    await page.selectOption('#printer-select', 'Label Writer');
    await page.click('#save-settings');

    assert.deepEqual(await storedSettings(page), [
      ['sp_server_url', fixture.server.url],
      ['sp_printer_uuid', 'node-42'],
      ['sp_target_printer', 'Label Writer'],
    ]);
    assert.equal(await isPanelHidden(page), true);
    assert.deepEqual(await statusOf(page), { text: 'Connecting...', className: 'status status-warning' });
    assert.deepEqual((await logLines(page)).slice(0, 3),
      ['Starting cloud telemetry loop...', 'Configuration saved.', 'Target printer set to Label Writer']);

    await page.clock.runFor(4999);
    await settle();
    assert.equal(heartbeats().length, 0);
    await page.clock.runFor(1);
    const heartbeat = await fixture.server.waitForRequest((r) => r.method === 'POST');
    assert.equal(heartbeat.bodyText, '{"printerId":"node-42","agentVersion":"1.0.0","platform":"windows","printerState":"Offline"}');
  });

  // Typed values, the address stored, and the texts shown next to the two fields.
  const SCHEME = "Enter the print server's address, starting with https://";
  const UUID = 'Enter the printer UUID from the dashboard';
  const saves = [
    { name: 'a trailing slash', url: (base) => `${base}/`, uuid: 'node-42', stored: (base) => base },
    { name: 'a path and slashes', url: (base) => ` ${base}/tenant// `, uuid: 'node-42', stored: (base) => `${base}/tenant` },
    { name: 'no scheme', url: () => 'print.example.com', uuid: 'node-42', problems: [SCHEME, ''] },
    { name: 'another scheme', url: () => 'ftp://print.example.com', uuid: 'node-42', problems: [SCHEME, ''] },
    { name: 'a scheme and nothing else', url: () => 'https:///', uuid: 'node-42', problems: [SCHEME, ''] },
    { name: 'the printer identifier empty', url: (base) => base, uuid: '   ', problems: ['', UUID] },
    { name: 'the server address empty', url: () => '', uuid: 'node-42', problems: [SCHEME, ''] },
    { name: 'both empty', url: () => '', uuid: '', problems: [SCHEME, UUID] },
  ];
  for (const c of saves) {
    it(`checks the address at save: ${c.name}`, async () => {
      const { page } = await fixture.open({ clock: true, storage: fixture.linkedStorage({ sp_server_url: 'https://old.example' }) });
      await waitForLog(page, 'Starting cloud telemetry loop...');
      const base = fixture.server.url;

      await page.click('#settings-toggle');
      await page.fill('#server-url', c.url(base));
      await page.fill('#printer-uuid', c.uuid);
      await page.click('#save-settings');
      const shown = await page.$$eval('.field-error', (errors) =>
        errors.map((error) => (error.classList.contains('hidden') ? '' : error.textContent)));

      if (c.problems) {
        // Nothing is stored or restarted; the panel stays open and says what is wrong.
        assert.deepEqual(shown, c.problems);
        assert.equal(await isPanelHidden(page), false);
        assert.deepEqual(await storedSettings(page), [
          ['sp_server_url', 'https://old.example'],
          ['sp_printer_uuid', 'node-7f3a'],
          ['sp_target_printer', 'Office Laser'],
        ]);
        assert.equal((await logLines(page))[0], 'Starting cloud telemetry loop...');
        return;
      }
      assert.deepEqual(shown, ['', '']);
      assert.equal(await isPanelHidden(page), true);
      assert.equal((await storedSettings(page))[0][1], c.stored(base));
      assert.equal(await page.inputValue('#server-url'), c.stored(base));
      await page.clock.runFor(5000);
      const heartbeat = await fixture.server.waitForRequest((r) => r.method === 'POST');
      assert.match(heartbeat.path, /^(\/tenant)?\/api\/agent\/heartbeat$/);
    });
  }

  it('clears the field messages once a save succeeds', async () => {
    const { page } = await fixture.open({ clock: true });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
    await page.fill('#server-url', 'print.example.com');
    await page.click('#save-settings');
    assert.equal(await page.getAttribute('#server-url', 'aria-invalid'), 'true');
    await page.fill('#server-url', fixture.server.url);
    await page.fill('#printer-uuid', 'node-42');
    await page.click('#save-settings');
    assert.deepEqual(await page.$$eval('.field-error', (errors) => errors.map((e) => e.className)),
      ['field-error hidden', 'field-error hidden']);
    assert.equal(await page.getAttribute('#server-url', 'aria-invalid'), 'false');
  });

  it('names the setting to fix at start when the stored address is not an address', async () => {
    const { page } = await fixture.open({ clock: true, storage: { sp_server_url: 'print.example.com', sp_printer_uuid: 'node-42' } });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
    assert.equal(await isPanelHidden(page), false);
    assert.equal(await page.textContent('#server-url-error'), "Enter the print server's address, starting with https://");
    await page.clock.runFor(30000);
    await settle();
    assert.equal(heartbeats().length, 0);
  });

  it('restarts the heartbeat timer on a save while polling', async () => {
    const { page } = await fixture.open({ clock: true, storage: fixture.linkedStorage() });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));
    await page.clock.runFor(3000);
    await page.click('#settings-toggle');
    await page.click('#save-settings');
    assert.deepEqual((await logLines(page)).slice(0, 2), ['Starting cloud telemetry loop...', 'Configuration saved.']);

    await page.clock.runFor(2000);
    await settle();
    assert.equal(heartbeats().length, 0, 'the old timer is gone');
    await page.clock.runFor(3000);
    await eventually(() => assert.equal(heartbeats().length, 1));
  });

  it('keeps the saved settings across a reload', async () => {
    const { page } = await fixture.open();
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
    await page.fill('#server-url', fixture.server.url);
    await page.fill('#printer-uuid', 'node-42');
    await page.selectOption('#printer-select', 'Label Writer');
    await page.click('#save-settings');

    await page.reload();
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));
    assert.equal(await page.inputValue('#server-url'), fixture.server.url);
    assert.equal(await page.inputValue('#printer-uuid'), 'node-42');
    assert.equal(await page.inputValue('#printer-select'), 'Label Writer');
    assert.deepEqual(await logLines(page), ['Starting cloud telemetry loop...', 'Found 2 local printer(s)']);
  });
});

describe('plain http warning', () => {
  const WARNING =
    'Warning: the print server address is plain http, so jobs and the printer ID cross the network unencrypted; use https';
  // Server addresses and whether taking them up logs the warning. The page's clock stays
  // paused, so no heartbeat goes to any of these hosts.
  const cases = [
    ['http://print.example.com', true],
    ['HTTP://Print.Example.com:8080/agent', true],
    ['http://192.0.2.10', true],
    ['http://128.0.0.1', true],
    ['http://localhost.example.com', true],
    ['http://127.0.0.1.example.com', true],
    ['http://[::2]', true],
    ['https://print.example.com', false],
    ['http://localhost:8787', false],
    ['http://LOCALHOST', false],
    ['http://127.0.0.1:8787', false],
    ['http://127.200.3.4', false],
    ['http://127.1', false],
    ['http://[::1]:8787', false],
    ['http://[0:0:0:0:0:0:0:1]', false],
  ];

  it('warns once at each save of a plain http address on another host, and saves it', async () => {
    const { page } = await fixture.open({ clock: true });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
    await page.fill('#printer-uuid', 'node-42');
    await page.selectOption('#printer-select', 'Office Laser');
    for (const [url, warns] of cases) {
      await page.fill('#server-url', url);
      await page.click('#save-settings');
      const expected = ['Starting cloud telemetry loop...', ...(warns ? [WARNING] : []), 'Configuration saved.'];
      assert.deepEqual((await logLines(page)).slice(0, expected.length), expected, url);
      assert.equal((await storedSettings(page))[0][1], url, url);
      assert.equal((await statusOf(page)).text, 'Connecting...', url);
      await page.click('#settings-toggle');
    }
    const warnings = (await logLines(page)).filter((line) => line === WARNING);
    assert.equal(warnings.length, cases.filter(([, warns]) => warns).length);
  });

  it('warns once at start about a stored plain http address, and polls it', async () => {
    const { page } = await fixture.open({
      clock: true,
      storage: { sp_server_url: 'http://print.example.com', sp_printer_uuid: 'node-42' },
    });
    await waitForLog(page, 'Starting cloud telemetry loop...');
    assert.deepEqual(await logLines(page), ['Starting cloud telemetry loop...', WARNING, 'Found 2 local printer(s)']);
  });
});

describe('log', () => {
  it('keeps the newest 1000 entries, newest first', async () => {
    const bridge = new FakeBridge();
    let scans = 0;
    bridge.listPrinters = () => {
      scans += 1;
      throw `scan ${scans}`;
    };
    const { page } = await fixture.open({ bridge });
    await waitForLog(page, 'Printer scan failed: scan 1');

    // 1010 more scans, each logging one line: 1011 entries in all.
    await page.evaluate(() => {
      const button = document.getElementById('refresh-btn');
      for (let i = 0; i < 1010; i++) {
        button.click();
      }
    });
    await eventually(async () => assert.equal((await logLines(page))[0], 'Printer scan failed: scan 1011'), 20000);
    const lines = await logLines(page);
    assert.equal(lines.length, 1000);
    assert.equal(lines.at(-1), 'Printer scan failed: scan 12');
    assert.match(await page.$eval('#log .log-entry .time', (el) => el.textContent), /^\[\d{1,2}:\d{2}:\d{2}( [AP]M)?\]$/);
  });
});
