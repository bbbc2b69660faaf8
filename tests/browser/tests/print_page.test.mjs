// The Windows program's print page (src-shell/print-page/) in Chromium with the PDF.js of its
// lockfile: it draws every page before it says "ready", and says "error" for a broken document.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, '../../../src-shell/print-page');
// scripts/test-browser.sh installs the print page's lockfile and names the folder.
const pdfjsDir = process.env.CORVANTA_PDFJS_DIR;

// A PDF with one filled black square per page; `sizes` are the pages' [width, height] in points.
function makePdf(sizes) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null];
  const kids = [];
  for (const [width, height] of sizes) {
    const content = `0 0 0 rg 100 100 200 200 re f`;
    const pageNumber = objects.length + 1;
    kids.push(`${pageNumber} 0 R`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents ${pageNumber + 1} 0 R >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${sizes.length} >>`;
  let text = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(text.length);
    text += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, 'latin1');
}

describe('print page', { skip: pdfjsDir ? false : 'CORVANTA_PDFJS_DIR is not set' }, () => {
  let server;
  let browser;
  let documentBytes;
  let base;

  before(async () => {
    const files = {
      'index.html': [path.join(pageDir, 'index.html'), 'text/html; charset=utf-8'],
      'print.js': [path.join(pageDir, 'print.js'), 'text/javascript; charset=utf-8'],
      'pdf.min.mjs': [path.join(pdfjsDir, 'pdf.min.mjs'), 'text/javascript; charset=utf-8'],
      'pdf.worker.min.mjs': [path.join(pdfjsDir, 'pdf.worker.min.mjs'), 'text/javascript; charset=utf-8'],
    };
    server = http.createServer(async (req, res) => {
      const name = req.url.replace(/^\/print\/token\//, '');
      if (name === 'document.pdf') {
        res.writeHead(200, { 'Content-Type': 'application/pdf' }).end(documentBytes);
        return;
      }
      const file = files[name];
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': file[1] }).end(await readFile(file[0]));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}/print/token/`;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve));
  });

  // Opens the page with a stand-in for chrome.webview that notes, with each message, what the
  // page showed at that moment.
  async function open(bytes) {
    documentBytes = bytes;
    const page = await browser.newPage();
    await page.addInitScript(() => {
      window.told = [];
      window.chrome = {
        webview: {
          postMessage(text) {
            const images = [...document.images];
            window.told.push({
              message: JSON.parse(text),
              images: images.map((image) => ({ complete: image.complete, width: image.naturalWidth, height: image.naturalHeight })),
            });
          },
        },
      };
    });
    await page.goto(base + 'index.html');
    await page.waitForFunction(() => window.told.length > 0, null, { timeout: 20000 });
    return page;
  }

  it('draws every page at 150 dpi before it says ready', async () => {
    const page = await open(makePdf([[792, 612], [612, 792], [300, 300]]));
    const told = await page.evaluate(() => window.told);
    assert.equal(told.length, 1);
    assert.deepEqual(told[0].message, { ready: true, pages: 3, landscape: true });
    assert.deepEqual(told[0].images, [
      { complete: true, width: 1650, height: 1275 },
      { complete: true, width: 1275, height: 1650 },
      { complete: true, width: 625, height: 625 },
    ]);
    // The square is drawn: black inside it, white outside (the page's y axis runs upwards).
    const pixels = await page.evaluate(() => {
      const image = document.images[2];
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const at = (x, y) => [...context.getImageData(x, y, 1, 1).data];
      return { inside: at(400, 400), outside: at(50, 50) };
    });
    assert.deepEqual(pixels, { inside: [0, 0, 0, 255], outside: [255, 255, 255, 255] });
    await page.close();
  });

  it('says what went wrong with a document it cannot read', async () => {
    const page = await open(Buffer.from('this is not a PDF'));
    const told = await page.evaluate(() => window.told);
    assert.equal(told.length, 1);
    assert.equal(typeof told[0].message.error, 'string');
    assert.notEqual(told[0].message.error, '');
    assert.deepEqual(told[0].images, []);
    await page.close();
  });
});
