// The reference print server's demo dashboard: its "only inside the window" notice and the
// printer identifier it issues for the agent page.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useAgentFixture, openAgent, FakeBridge, eventually } from '../harness.mjs';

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
});
