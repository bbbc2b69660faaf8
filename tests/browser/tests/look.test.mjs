// The page's look: the colours of both schemes and the layout rules the page relies on.
// Screenshots of both schemes go to artifacts/ for a person to look at.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { useAgentFixture, statusOf, eventually, deferred, ensureArtifactsDir } from '../harness.mjs';

const fixture = useAgentFixture({ before, after, beforeEach, afterEach });

const BRAND = 'rgb(37, 99, 235)';
const WHITE = 'rgb(255, 255, 255)';
const SCHEMES = {
  light: { bg: 'rgb(250, 250, 250)', panel: WHITE, text: 'rgb(23, 23, 23)', muted: 'rgb(115, 115, 115)', border: 'rgb(229, 229, 229)' },
  dark: { bg: 'rgb(10, 10, 10)', panel: 'rgb(23, 23, 23)', text: WHITE, muted: 'rgb(163, 163, 163)', border: 'rgb(38, 38, 38)' },
};

/** Opens a linked page with a job in hand, so that every generated element is on screen. */
async function openWithJob(colorScheme) {
  const opened = await fixture.open({ clock: true, colorScheme, storage: fixture.linkedStorage() });
  const { page, bridge } = opened;
  await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));
  bridge.printFile = () => deferred().promise;
  fixture.server.queueJob({ token: 'A7K2', copies: 2 });
  await page.clock.runFor(5000);
  await page.waitForSelector('#current-job .job-card');
  return opened;
}

function colours(page) {
  return page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      ground: style('body').backgroundColor,
      text: style('body').color,
      card: style('section').backgroundColor,
      cardBorder: style('section').borderTopColor,
      heading: style('h2').color,
      input: style('#server-url').backgroundColor,
      primary: [style('#save-settings').backgroundColor, style('#save-settings').color],
      badge: [style('.badge').backgroundColor, style('.badge').color],
      fill: style('.progress-fill').backgroundColor,
      log: [style('#log').backgroundColor, style('#log').color, style('#log .time').color],
      status: style('#status').color,
      // The default printer list holds one ready and one offline printer.
      dots: ['.status-dot.online', '.status-dot.offline'].map((selector) => [style(selector).backgroundColor, style(selector).boxShadow]),
    };
  });
}

describe('colour schemes', () => {
  for (const [scheme, tokens] of Object.entries(SCHEMES)) {
    it(`follows the system's ${scheme} scheme`, async () => {
      const { page } = await openWithJob(scheme);
      assert.deepEqual(await colours(page), {
        ground: tokens.bg,
        text: tokens.text,
        card: tokens.panel,
        cardBorder: tokens.border,
        heading: tokens.muted,
        input: tokens.bg,
        primary: [BRAND, WHITE],
        badge: [BRAND, WHITE],
        fill: BRAND,
        log: ['rgb(0, 0, 0)', 'rgb(0, 255, 0)', 'rgb(85, 85, 85)'],
        status: 'rgb(34, 197, 94)',
        dots: [['rgb(34, 197, 94)', 'rgb(34, 197, 94) 0px 0px 8px 0px'], ['rgb(239, 68, 68)', 'none']],
      });
      const dir = await ensureArtifactsDir();
      await page.screenshot({ path: path.join(dir, `agent-${scheme}.png`), animations: 'disabled' });
    });
  }

  it('draws the page\'s icons in colour, as the screenshots show them', async () => {
    const { page } = await fixture.open();
    await page.waitForSelector('.printer-icon');
    // Each icon drawn in its element's own font and in magenta: without a colour emoji font,
    // Chromium draws a monochrome glyph or an empty box in the fill colour, while a colour
    // glyph keeps its own colours whatever the fill.
    const colourful = await page.evaluate(() => ['.printer-icon', '#settings-toggle', '#refresh-btn', 'h1'].map((selector) => {
      const element = document.querySelector(selector);
      const icon = [...element.textContent][0] + '\uFE0F';
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 64;
      const context = canvas.getContext('2d');
      context.font = `48px ${getComputedStyle(element).fontFamily}`;
      context.fillStyle = 'rgb(255, 0, 255)';
      context.textBaseline = 'top';
      context.fillText(icon, 4, 4);
      const pixels = context.getImageData(0, 0, 64, 64).data;
      let ownColour = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        const [r, g, b, a] = pixels.slice(i, i + 4);
        // Opaque and far from magenta (edges of a magenta glyph blend only its alpha).
        if (a > 200 && (g > 80 || Math.abs(r - b) > 80)) {
          ownColour += 1;
        }
      }
      return [selector, ownColour > 200];
    }));
    assert.deepEqual(colourful, [['.printer-icon', true], ['#settings-toggle', true], ['#refresh-btn', true], ['h1', true]]);
  });

  it('colours the status line by its kind', async () => {
    const { page } = await fixture.open({ colorScheme: 'dark', clock: true });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
    assert.equal(await page.$eval('#status', (el) => getComputedStyle(el).color), 'rgb(245, 158, 11)');
    await page.fill('#server-url', fixture.server.url);
    await page.fill('#printer-uuid', 'node-42');
    await page.selectOption('#printer-select', 'Office Laser');
    await page.click('#save-settings');
    fixture.server.script('heartbeat', { status: 503 });
    await page.clock.runFor(5000);
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Cannot reach the print server'));
    assert.equal(await page.$eval('#status', (el) => getComputedStyle(el).color), 'rgb(239, 68, 68)');
  });

  for (const scheme of Object.keys(SCHEMES)) {
    it(`colours log entries by their kind in the ${scheme} scheme`, async () => {
      const { page } = await fixture.open({ colorScheme: scheme, clock: true, storage: fixture.linkedStorage() });
      fixture.server.script('heartbeat', { status: 503 });
      await page.clock.runFor(5000);
      await eventually(async () => assert.equal((await statusOf(page)).text, 'Cannot reach the print server'));
      await page.selectOption('#printer-select', 'Label Writer');
      await page.evaluate(() => document.getElementById('settings-toggle').click());
      await page.fill('#server-url', 'http://print.example.com');
      await page.click('#save-settings');
      const entries = await page.$$eval('#log .log-entry', (list) => list.map((entry) =>
        [entry.className, entry.textContent.replace(/^\[[^\]]*\] /, '').slice(0, 20), getComputedStyle(entry).color]));
      const byKind = Object.fromEntries(entries.map(([className, , colour]) => [className, colour]));
      assert.deepEqual(byKind, {
        'log-entry log-info': 'rgb(0, 255, 0)',
        'log-entry log-success': 'rgb(0, 255, 0)',
        'log-entry log-warning': 'rgb(251, 191, 36)',
        'log-entry log-error': 'rgb(248, 113, 113)',
      }, JSON.stringify(entries));
      const kindOf = (start) => entries.find(([, text]) => text.startsWith(start))[0];
      assert.equal(kindOf('Heartbeat error'), 'log-entry log-error');
      assert.equal(kindOf('Warning: the print'), 'log-entry log-warning');
      assert.equal(kindOf('Target printer set'), 'log-entry log-success');
      assert.equal(kindOf('Starting cloud'), 'log-entry log-info');
    });
  }

  // The selection list as drawn: its most common colour is the field, and the pixel farthest
  // from it is the core of the text. WCAG's contrast ratio between the two must reach AA.
  it('keeps the chosen printer readable in both schemes (WCAG AA)', async () => {
    const ratios = {};
    for (const scheme of Object.keys(SCHEMES)) {
      const { page } = await fixture.open({ colorScheme: scheme, storage: fixture.linkedStorage() });
      await page.waitForSelector('#printer-select option', { state: 'attached' });
      const shot = await page.locator('#printer-select').screenshot();
      ratios[scheme] = await page.evaluate(measureTextContrast, shot.toString('base64'));
      const option = await page.$eval('#printer-select option', (el) =>
        [getComputedStyle(el).color, getComputedStyle(el).backgroundColor]);
      ratios[`${scheme} option`] = await page.evaluate(contrastOfColours, option);
    }
    for (const [scheme, ratio] of Object.entries(ratios)) {
      assert.ok(ratio >= 4.5, `${scheme}: contrast ${ratio.toFixed(2)} is below 4.5 (${JSON.stringify(ratios)})`);
    }
  });
});

// Runs in the page: decodes the screenshot and measures the text against the field.
async function measureTextContrast(base64) {
  const image = new Image();
  image.src = `data:image/png;base64,${base64}`;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  // The text area: inside the border and the rounded corners, left of the arrow.
  const x0 = Math.round(image.width * 0.05);
  const y0 = Math.round(image.height * 0.2);
  const { data } = context.getImageData(x0, y0, Math.round(image.width * 0.7), Math.round(image.height * 0.6));
  const luminance = (r, g, b) => {
    const channel = (c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const field = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  const fieldLuminance = luminance(...field);
  let best = 1;
  for (let i = 0; i < data.length; i += 4) {
    const l = luminance(data[i], data[i + 1], data[i + 2]);
    const ratio = (Math.max(l, fieldLuminance) + 0.05) / (Math.min(l, fieldLuminance) + 0.05);
    best = Math.max(best, ratio);
  }
  return best;
}

function contrastOfColours(colours) {
  const [fg, bg] = colours.map((colour) => colour.match(/\d+/g).slice(0, 3).map(Number));
  const luminance = ([r, g, b]) => {
    const channel = (c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const [a, b] = [luminance(fg), luminance(bg)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

describe('layout', () => {
  const widths = [1280, 700];
  for (const width of widths) {
    it(`keeps the 320px settings column and the window's height at ${width}px`, async () => {
      const { page } = await fixture.open({ viewport: { width, height: 800 } });
      await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
      const box = await page.evaluate(() => {
        const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
        return {
          sidebar: rect('.sidebar').width,
          gap: rect('.content').left - rect('.sidebar').right,
          container: rect('.container').height,
        };
      });
      assert.deepEqual(box, { sidebar: 320, gap: 32, container: 800 });
    });
  }

  it('gives the hidden settings panel no room until it is shown', async () => {
    const { page } = await fixture.open({ storage: fixture.linkedStorage() });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));
    const tops = () => page.evaluate(() => ({
      sidebar: document.querySelector('.sidebar').getBoundingClientRect().top,
      panel: document.querySelector('#settings-panel').getBoundingClientRect(),
      firstCard: document.querySelector('#refresh-btn').closest('section').getBoundingClientRect().top,
    }));

    const hidden = await tops();
    assert.equal(hidden.panel.height, 0);
    assert.equal(hidden.firstCard, hidden.sidebar);

    await page.click('#settings-toggle');
    const shown = await tops();
    assert.ok(shown.panel.height > 100);
    assert.equal(shown.firstCard, shown.panel.bottom + 32);
  });

  it('scrolls a long log inside its card instead of growing the page', async () => {
    const { page } = await fixture.open({ viewport: { width: 1280, height: 700 }, storage: fixture.linkedStorage() });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));
    await page.evaluate(() => {
      for (let i = 0; i < 200; i++) {
        document.getElementById('refresh-btn').click();
      }
    });
    await eventually(async () => assert.equal(await page.$$eval('#log .log-entry', (e) => e.length), 202));
    const sizes = await page.evaluate(() => {
      const log = document.getElementById('log');
      return {
        logScrolls: log.scrollHeight > log.clientHeight,
        pageHeight: document.documentElement.scrollHeight,
        logBottom: log.getBoundingClientRect().bottom,
      };
    });
    assert.equal(sizes.logScrolls, true);
    assert.equal(sizes.pageHeight, 700);
    assert.ok(sizes.logBottom <= 700 - 32);
  });

  it('keeps ten log lines at 800×600 with a job card and recent jobs shown', async () => {
    const recent = Array.from({ length: 12 }, (_, i) => ({
      time: '2025-03-04T08:00:00Z', token: `R${i}`, printer: 'Office Laser', outcome: i % 3 ? 'done' : 'failed',
      error: i % 3 ? '' : 'Printer Office Laser is out of paper', options: 'A4 · duplex',
    }));
    const { page, bridge } = await fixture.open({
      clock: true, viewport: { width: 800, height: 600 },
      storage: fixture.linkedStorage({ sp_recent_jobs: JSON.stringify(recent) }),
    });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Connecting...'));
    bridge.printFile = () => deferred().promise;
    fixture.server.queueJob({ token: 'A7K2', copies: 2, options: { paper: 'A4', duplex: 'long-edge' } });
    await page.clock.runFor(5000);
    await page.waitForSelector('#current-job .job-card');
    await page.evaluate(() => {
      for (let i = 0; i < 40; i++) {
        document.getElementById('refresh-btn').click();
      }
    });
    await eventually(async () => assert.ok(await page.$$eval('#log .log-entry', (e) => e.length) > 40));

    const sizes = await page.evaluate(() => {
      const log = document.getElementById('log');
      const [first, second] = log.querySelectorAll('.log-entry');
      const list = document.getElementById('recent-jobs');
      const style = getComputedStyle(log);
      const room = log.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      // n lines take n pitches less one gap.
      return {
        logLines: (room + parseFloat(style.rowGap)) / (second.getBoundingClientRect().top - first.getBoundingClientRect().top),
        logScrolls: log.scrollHeight > log.clientHeight,
        card: document.querySelector('#current-job .job-card').getBoundingClientRect(),
        recentShown: list.getBoundingClientRect().height,
        recentScrolls: list.scrollHeight > list.clientHeight,
      };
    });
    assert.ok(sizes.logLines >= 10, `the log holds ${sizes.logLines} lines`);
    assert.equal(sizes.logScrolls, true);
    assert.ok(sizes.card.height > 0 && sizes.card.bottom <= 600, 'the job card is on screen');
    assert.ok(sizes.recentShown > 60, 'recent jobs are shown');
    assert.equal(sizes.recentScrolls, true);
    // What the cards need beyond the window scrolls the document, so the whole log can be seen.
    await page.$eval('#log', (log) => log.scrollIntoView({ block: 'end' }));
    const log = await page.$eval('#log', (el) => el.getBoundingClientRect().toJSON());
    assert.ok(log.top >= 0 && log.bottom <= 600, `the log spans ${log.top} to ${log.bottom}`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(await ensureArtifactsDir(), 'agent-800x600.png') });
  });

  it('runs the job card fill from empty to full every five seconds, endlessly', async () => {
    const { page } = await openWithJob('light');
    const animation = await page.$eval('.progress-fill', (el) => {
      const style = getComputedStyle(el);
      return [style.animationName, style.animationDuration, style.animationTimingFunction, style.animationIterationCount];
    });
    assert.deepEqual(animation, ['progress', '5s', 'linear', 'infinite']);
  });
});
