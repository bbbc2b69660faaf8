// Documents on this computer's or a private network's addresses: refused unless the print server
// itself is on that host, so a print server cannot map the store's network through print_file.
// The print server runs on loopback as always; for a print server on a public name, Chromium is
// told that print.example.com is 127.0.0.1. The fake bridge answers print_file, so no document
// address in these tables is ever contacted.

import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useAgentFixture, logLines, waitForLog } from '../harness.mjs';

const PUBLIC_NAME = 'print.example.com';
const fixture = useAgentFixture({
  before, after, beforeEach, afterEach, browserArgs: [`--host-resolver-rules=MAP ${PUBLIC_NAME} 127.0.0.1`],
});

const REFUSED = "Refused: the job's document must not be on this computer's or the local network's addresses";

async function openLinked(serverUrl) {
  const opened = await fixture.open({ clock: true, storage: fixture.linkedStorage({ sp_server_url: serverUrl }) });
  await waitForLog(opened.page, 'Starting cloud telemetry loop...');
  return opened;
}

// One page runs a whole table, one job per row: refused rows are reported failed with the text
// and never reach print_file; accepted rows are printed with their address unchanged. Polling
// goes on throughout.
async function runTable(serverUrl, refused, accepted) {
  const { page, bridge } = await openLinked(serverUrl);
  for (const [index, fileUrl] of refused.entries()) {
    const token = `L${index}`;
    const job = fixture.server.queueJob({ token, file_url: fileUrl });
    await page.clock.runFor(5000);
    await waitForLog(page, `Job ${token} marked failed on server.`);
    assert.deepEqual(bridge.printCalls(), [], fileUrl);
    const updates = fixture.server.apiRequests('job-update').filter((r) => r.path === `/api/jobs/${job.id}`);
    assert.deepEqual(updates.map((r) => r.bodyText), [JSON.stringify({ status: 'failed', error: REFUSED })], fileUrl);
    assert.deepEqual((await logLines(page)).slice(0, 3), [
      `Job ${token} marked failed on server.`,
      `Processing failed: ${REFUSED}`,
      `Instruction received: Token ${token}`,
    ], fileUrl);
  }
  for (const [index, fileUrl] of accepted.entries()) {
    const token = `P${index}`;
    fixture.server.queueJob({ token, file_url: fileUrl });
    await page.clock.runFor(5000);
    await waitForLog(page, `Job ${token} finalized.`);
  }
  assert.deepEqual(bridge.printCalls().map((args) => args.filePath), accepted);
  assert.equal(fixture.server.apiRequests('heartbeat').length, refused.length + accepted.length);
}

describe('documents on local addresses', () => {
  it('refuses them when the print server is on a public name', async () => {
    const serverUrl = fixture.server.url.replace('127.0.0.1', PUBLIC_NAME);
    const port = new URL(serverUrl).port;
    await runTable(serverUrl, [
      `http://127.0.0.1:${port}/files/a.pdf`,  // the very server, by its loopback address
      'http://127.8.9.10/label.pdf',
      'http://127.1/label.pdf',  // written short; the same as 127.0.0.1
      'http://0x7f000001/label.pdf',
      'http://[::1]:8080/label.pdf',
      'http://localhost/label.pdf',
      'http://LOCALHOST./label.pdf',
      'http://printer.localhost/label.pdf',
      'http://0.0.0.0:22/label.pdf',
      'http://10.0.0.1/label.pdf',
      'http://10.255.255.255:9100/label.pdf',
      'https://172.16.0.1/label.pdf',
      'http://172.31.255.254/label.pdf',
      'http://192.168.1.1/admin',
      'http://169.254.169.254/latest/meta-data/',
      'http://[fc00::1]/label.pdf',
      'http://[fdab:cdef::7]/label.pdf',
      'http://[fe80::1]/label.pdf',
      'http://[febf::1]/label.pdf',
      'http://[::ffff:192.168.0.1]/label.pdf',
      'http://[::]/label.pdf',
      // Shared address space (carrier-grade NAT), and IPv6 forms that reach a local IPv4 address:
      // NAT64 (well-known and local-use prefixes), IPv4-translated, IPv4-compatible, 6to4 and Teredo.
      'http://100.64.0.1/label.pdf',
      'http://100.127.255.254/label.pdf',
      'http://[64:ff9b::7f00:1]/label.pdf',
      'http://[64:ff9b::c0a8:101]/label.pdf',
      'http://[64:ff9b:1::a00:1]/label.pdf',
      'http://[::ffff:0:7f00:1]/label.pdf',
      'http://[::7f00:1]/label.pdf',
      'http://[2002:c0a8:101::1]/label.pdf',
      'http://[2001:0:4136:e378:8000:63bf:f5ff:fffe]/label.pdf',
    ], [
      `${serverUrl}/files/a.pdf`,
      'https://docs.example.net/label.pdf',
      // Just outside the private ranges.
      'http://172.15.0.1/label.pdf',
      'http://172.32.0.1/label.pdf',
      'http://192.169.0.1/label.pdf',
      'http://11.0.0.1/label.pdf',
      'http://[2001:db8::1]/label.pdf',
      'http://[fec0::1]/label.pdf',
      'http://100.63.255.255/label.pdf',
      'http://100.128.0.1/label.pdf',
      'http://[64:ff9b::808:808]/label.pdf',
      'http://[2002:808:808::1]/label.pdf',
    ]);
  });

  it('takes them from the print server\'s own host only', async () => {
    // The print server on this computer: any loopback name is the same host; private and
    // link-local addresses are other hosts.
    await runTable(fixture.server.url, [
      'http://10.0.0.1/label.pdf',
      'http://192.168.1.1/label.pdf',
      'http://169.254.1.1/label.pdf',
      'http://[fe80::1]/label.pdf',
      'http://[fd00::1]/label.pdf',
    ], [
      `${fixture.server.url}/files/a.pdf`,
      'http://127.0.0.1:1/other-port.pdf',
      'http://127.0.0.2/label.pdf',
      'http://localhost:8080/label.pdf',
      'http://[::1]/label.pdf',
      'https://docs.example.net/label.pdf',
    ]);
  });
});
