// The reference print server's demo dashboard: its "only inside the window" notice, the
// printer identifier it issues for the agent page, and the print options it offers.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useAgentFixture, openAgent, FakeBridge, eventually, PRINTERS } from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

async function notice(page) {
  return page.$eval('#no-bridge', (el) => ({ hidden: el.hidden, display: getComputedStyle(el).display }));
}

describe('demo dashboard', () => {
  it('shows its notice only outside the window', async () => {
    for (const [name, bridge, expected] of [
      ['outside the window', null, { hidden: false, display: 'block' }],
      ['inside the window', new FakeBridge(), { hidden: true, display: 'none' }],
    ]) {
      const opened = await openAgent(fixture.browser, `${fixture.server.url}/default/dashboard`, { bridge });
      try {
        assert.deepEqual(await notice(opened.page), expected, name);
      } finally {
        await opened.context.close();
      }
    }
  });

  it('issues a printer identifier that stays the same on the next visit, and the server address', async () => {
    const opened = await openAgent(fixture.browser, `${fixture.server.url}/default/dashboard`, { bridge: new FakeBridge() });
    try {
      const { page } = opened;
      const id = await page.$eval('#node-id', (el) => el.textContent);
      assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
      assert.equal(await page.$eval('#server-address', (el) => el.textContent), new URL(fixture.server.url).origin);
      await page.reload();
      assert.equal(await page.$eval('#node-id', (el) => el.textContent), id);
      await page.click('#copy-node-id');
      await eventually(async () => assert.match(await page.$eval('#copy-answer', (el) => el.textContent),
        /^(Copied|Selected): /));
    } finally {
      await opened.context.close();
    }
  });

  const CAPABILITIES = {
    'Office Laser': {
      papers: [{ name: 'A4', widthMm: 210, heightMm: 297 }, { name: 'Letter', widthMm: 215.9, heightMm: 279.4 }],
      duplex: true, color: false, trays: ['Tray 1', 'Tray 2'], resolutionsDpi: [600],
      defaults: { paper: 'A4', duplex: 'one-sided', color: 'monochrome', tray: 'Tray 1' },
    },
    'Label Writer': {
      papers: [{ name: '4x6in', widthMm: 101.6, heightMm: 152.4 }],
      duplex: false, color: false, trays: [], resolutionsDpi: [203], defaults: { paper: null, duplex: null, color: null, tray: null },
    },
  };

  async function openDashboard(bridge) {
    const opened = await openAgent(fixture.browser, `${fixture.server.url}/default/dashboard`, { bridge });
    await eventually(async () => assert.equal(await opened.page.$eval('#printers-answer', (el) => el.textContent),
      `${PRINTERS.length} printers`));
    return opened;
  }

  function paperChoices(page) {
    return page.$$eval('#paper option', (options) => options.map((option) => [option.value, option.textContent]));
  }

  /** The last print command the dashboard sent, without the document. */
  function lastPrint(bridge) {
    const { command, args } = bridge.calls.filter((call) => call.command.startsWith('print_')).at(-1);
    const { pdfBase64, filePath, ...rest } = args;
    return { command, ...rest };
  }

  it('fills the paper list from the chosen printer and passes the chosen options to both print commands', async () => {
    const bridge = new FakeBridge();
    bridge.printerCapabilities = ({ printerName }) => CAPABILITIES[printerName];
    const opened = await openDashboard(bridge);
    try {
      const { page } = opened;
      await eventually(async () => assert.deepEqual(await paperChoices(page), [
        ['', 'Printer default (A4)'], ['A4', 'A4 (210×297 mm)'], ['Letter', 'Letter (215.9×279.4 mm)'],
      ]));
      assert.equal(await page.$eval('#capabilities-answer', (el) => el.textContent),
        'Office Laser: 2 paper sizes, duplex, monochrome only, trays: Tray 1, Tray 2');

      // Every option left at the printer's default: asked exactly as without options.
      await page.click('#print-test-page');
      await eventually(async () => assert.equal(await page.$eval('#print-answer', (el) => el.textContent),
        'Successfully printed to Office Laser'));
      assert.deepEqual(lastPrint(bridge), { command: 'print_pdf_bytes', printerName: 'Office Laser', copies: 1 });

      await page.selectOption('#paper', 'Letter');
      await page.selectOption('#orientation', 'landscape');
      await page.selectOption('#fit', 'actual');
      await page.selectOption('#duplex', 'long-edge');
      const options = { paper: 'Letter', orientation: 'landscape', fit: 'actual', duplex: 'long-edge' };
      const printed = bridge.calls.length;
      await page.click('#print-test-page');
      await eventually(() => assert.ok(bridge.calls.length > printed));
      assert.deepEqual(lastPrint(bridge), { command: 'print_pdf_bytes', printerName: 'Office Laser', copies: 1, options });
      await page.click('#print-from-address');
      await eventually(() => assert.equal(lastPrint(bridge).command, 'print_file'));
      assert.deepEqual(lastPrint(bridge), { command: 'print_file', printerName: 'Office Laser', copies: 1, options });

      // Another printer brings its own papers; a paper it lacks goes back to the default.
      bridge.printPdfBytes = () => {
        throw "Printer 'Label Writer' cannot print duplex long-edge (it offers: one-sided)";
      };
      await page.selectOption('#printer', 'Label Writer');
      await eventually(async () => assert.deepEqual(await paperChoices(page), [
        ['', 'Printer default'], ['4x6in', '4x6in (101.6×152.4 mm)'],
      ]));
      await page.click('#print-test-page');
      await eventually(async () => assert.deepEqual(await page.$eval('#print-answer', (el) => [el.dataset.state, el.textContent]),
        ['error', "Printer 'Label Writer' cannot print duplex long-edge (it offers: one-sided)"]));
      assert.deepEqual(lastPrint(bridge).options, { orientation: 'landscape', fit: 'actual', duplex: 'long-edge' });
    } finally {
      await opened.context.close();
    }
  });

  it('takes the paper as typed when the printer cannot tell its papers', async () => {
    // The fake bridge does not know get_printer_capabilities, as an agent that predates it.
    const bridge = new FakeBridge();
    const opened = await openDashboard(bridge);
    try {
      const { page } = opened;
      await eventually(async () => assert.deepEqual(await page.$eval('#capabilities-answer', (el) => [el.dataset.state, el.textContent]),
        ['error', 'Paper sizes of Office Laser unknown (Command get_printer_capabilities not found); type a paper name or size.']));
      assert.deepEqual(await page.$eval('#paper', (el) => el.hidden), true);
      // The typed text, and the paper print_file is asked for.
      const cases = [
        ['Letter', 'Letter'],
        [' 100x150 mm ', { widthMm: 100, heightMm: 150 }],
        ['101.6 × 152.4 MM', { widthMm: 101.6, heightMm: 152.4 }],
        ['100x150', '100x150'],
        ['  ', undefined],
      ];
      for (const [typed, paper] of cases) {
        await page.fill('#paper-text', typed);
        const printed = bridge.calls.length;
        await page.click('#print-from-address');
        await eventually(() => assert.ok(bridge.calls.length > printed));
        assert.deepEqual(lastPrint(bridge).options, paper === undefined ? undefined : { paper }, typed);
      }
    } finally {
      await opened.context.close();
    }
  });
});
