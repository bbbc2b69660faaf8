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
  await eventually(async () => assert.equal((await statusOf(page)).text, 'Linked & Scanning'));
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
        dots: [['rgb(34, 197, 94)', 'rgb(34, 197, 94) 0px 0px 8px 0px'], [tokens.muted, 'none']],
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
    const { page } = await fixture.open({ colorScheme: 'dark' });
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Configuration Required'));
    assert.equal(await page.$eval('#status', (el) => getComputedStyle(el).color), 'rgb(245, 158, 11)');
    await page.click('#save-settings');
    assert.equal((await statusOf(page)).text, 'Disconnected');
    assert.equal(await page.$eval('#status', (el) => getComputedStyle(el).color), 'rgb(239, 68, 68)');
  });
});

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
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Linked & Scanning'));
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
    await eventually(async () => assert.equal((await statusOf(page)).text, 'Linked & Scanning'));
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

  it('runs the job card fill from empty to full every five seconds, endlessly', async () => {
    const { page } = await openWithJob('light');
    const animation = await page.$eval('.progress-fill', (el) => {
      const style = getComputedStyle(el);
      return [style.animationName, style.animationDuration, style.animationTimingFunction, style.animationIterationCount];
    });
    assert.deepEqual(animation, ['progress', '5s', 'linear', 'infinite']);
  });
});
