// The Windows program's print page (src-shell/print-page/) in Chromium with the PDF.js of its
// lockfile: it draws every chosen page before it says "ready", says "error" for a broken document
// and "refused" for options it cannot honour, and printed by Chromium (page.pdf) it gives each
// page at the size the options ask for. The printed PDF is read back with the same PDF.js.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchBrowser } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, '../../../src-shell/print-page');
// scripts/test-browser.sh installs the print page's lockfile and names the folder.
const pdfjsDir = process.env.CORVANTA_PDFJS_DIR;

// A PDF of one page that writes 你好 in 200-point type at (100, 300) in STSong-Light, a font the
// PDF does not embed, through the predefined CMap UniGB-UCS2-H (two-byte UCS-2 codes): PDF.js can
// map the codes to glyphs only with its character maps.
function makeCjkPdf() {
  const content = 'BT /F1 200 Tf 100 300 Td <4F60597D> Tj ET';
  const cidFont = '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /DW 1000 ' +
    '/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> ' +
    '/FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [0 -200 1000 900] ' +
    '/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >> >>';
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R ' +
      `/Resources << /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [${cidFont}] >> >> >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ]);
}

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
  return pdfOf(objects);
}

// The PDF file of numbered objects: header, the objects, the cross-reference table and trailer.
function pdfOf(objects) {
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
  let optionsText = '{}';
  let base;
  let reader;

  before(async () => {
    const files = {
      'index.html': [path.join(pageDir, 'index.html'), 'text/html; charset=utf-8'],
      'print.js': [path.join(pageDir, 'print.js'), 'text/javascript; charset=utf-8'],
      'pdf.min.mjs': [path.join(pdfjsDir, 'pdf.min.mjs'), 'text/javascript; charset=utf-8'],
      'pdf.worker.min.mjs': [path.join(pdfjsDir, 'pdf.worker.min.mjs'), 'text/javascript; charset=utf-8'],
    };
    server = http.createServer(async (req, res) => {
      const name = req.url.replace(/^\/print\/token\//, '');
      if (name === 'print-options.json') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(optionsText);
        return;
      }
      if (name === 'document.pdf') {
        res.writeHead(200, { 'Content-Type': 'application/pdf' }).end(documentBytes);
        return;
      }
      // PDF.js's character maps and standard fonts, served from their folders as the program does.
      const resource = /^(cmaps|standard_fonts)\/([A-Za-z0-9._-]+)$/.exec(name);
      if (resource) {
        try {
          const bytes = await readFile(path.join(pdfjsDir, '..', resource[1], resource[2]));
          res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(bytes);
        } catch {
          res.writeHead(404).end();
        }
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
    reader = await import(pathToFileURL(path.join(pdfjsDir, '..', 'legacy', 'build', 'pdf.mjs')).href);
  });
  after(async () => {
    await browser?.close();
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve));
  });

  // Opens the page with a stand-in for chrome.webview that notes, with each message, what the
  // page showed at that moment.
  async function open(bytes, options = {}) {
    documentBytes = bytes;
    optionsText = typeof options === 'string' ? options : JSON.stringify(options);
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

  // Without the character maps PDF.js draws such text as nothing at all.
  it('draws CJK text in a font the PDF does not embed', async () => {
    const page = await open(makeCjkPdf());
    const told = await page.evaluate(() => window.told);
    assert.deepEqual(told.map((entry) => entry.message), [{ ready: true, pages: 1, landscape: false }]);
    const dark = await page.evaluate(() => {
      const image = document.images[0];
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      // The text's area at 150 dpi: x from 100 pt, baseline at 300 pt from the bottom, 200 pt high.
      const scale = 150 / 72;
      const top = Math.round((792 - 300 - 200) * scale);
      const area = context.getImageData(Math.round(100 * scale), top, Math.round(400 * scale), Math.round(240 * scale)).data;
      let count = 0;
      for (let i = 0; i < area.length; i += 4) {
        if (area[i] < 128 && area[i + 1] < 128 && area[i + 2] < 128) count++;
      }
      return count;
    });
    assert.ok(dark > 2000, `only ${dark} dark pixels where the text should be`);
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

  // The printed PDF's sheets: each page box, and the size in points at which each image is drawn
  // there (the image's unit square through the transformation in force when it is painted).
  async function sheetsOf(bytes) {
    const { OPS } = reader;
    const pdf = await reader.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false }).promise;
    const sheets = [];
    for (let number = 1; number <= pdf.numPages; number++) {
      const page = await pdf.getPage(number);
      const [left, bottom, right, top] = page.view;
      const list = await page.getOperatorList();
      const images = [];
      let matrix = [1, 0, 0, 1, 0, 0];
      const saved = [];
      list.fnArray.forEach((operation, index) => {
        const args = list.argsArray[index];
        if (operation === OPS.save) saved.push(matrix);
        else if (operation === OPS.restore) matrix = saved.pop() || matrix;
        else if (operation === OPS.transform) {
          const [a, b, c, d, e, f] = args;
          const [A, B, C, D, E, F] = matrix;
          matrix = [a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E, e * B + f * D + F];
        } else if (operation === OPS.paintImageXObject || operation === OPS.paintInlineImageXObject) {
          images.push({ width: Math.hypot(matrix[0], matrix[1]), height: Math.hypot(matrix[2], matrix[3]) });
        }
      });
      sheets.push({ width: right - left, height: top - bottom, images });
    }
    await pdf.destroy();
    return sheets;
  }

  // Prints the page as Chromium prints to a printer whose paper is `paper` (inches), taking the
  // page's own page box where it names a size.
  async function printed(page, paper = { width: '8.5in', height: '11in' }) {
    return sheetsOf(await page.pdf({ ...paper, preferCSSPageSize: true, printBackground: true }));
  }

  // Sizes in points: Chromium lays out in whole CSS pixels (0.75 pt), so one point is allowed.
  function assertSize(actual, width, height, what) {
    assert.ok(Math.abs(actual.width - width) < 1 && Math.abs(actual.height - height) < 1,
      `${what}: ${actual.width.toFixed(2)} x ${actual.height.toFixed(2)} pt, expected ${width} x ${height}`);
  }

  const LETTER = [612, 792];  // the printer's paper in these tests
  const LABEL = [288, 432];  // 4 x 6 in

  it('prints a page at its own size without options, and shrinks only a page larger than the paper', async () => {
    // A 4x6 in label, a page twice Letter's size, a Letter page in landscape.
    const page = await open(makePdf([LABEL, [1224, 1584], [792, 612]]));
    assert.deepEqual((await page.evaluate(() => window.told)).map((entry) => entry.message), [{ ready: true, pages: 3, landscape: false }]);
    const sheets = await printed(page);
    assert.equal(sheets.length, 3);
    for (const sheet of sheets) assertSize(sheet, ...LETTER, 'sheet');
    assert.deepEqual(sheets.map((sheet) => sheet.images.length), [1, 1, 1]);
    // Not 150/96 times its size: the label's 1 in is 72 pt on paper.
    assertSize(sheets[0].images[0], ...LABEL, 'label');
    // Twice Letter is halved onto Letter.
    assertSize(sheets[1].images[0], ...LETTER, 'double Letter page');
    // Landscape Letter is wider than portrait Letter: only its width limits it, its proportions kept.
    assertSize(sheets[2].images[0], 612, 612 * 612 / 792, 'landscape Letter page');
    await page.close();
  });

  it('prints only the chosen pages, at their own size, on sheets in the chosen orientation', async () => {
    const sizes = [LABEL, [612, 792], [200, 100], [300, 300], LABEL];
    const page = await open(makePdf(sizes), { pages: '2,4-', fit: 'actual', orientation: 'landscape' });
    assert.deepEqual((await page.evaluate(() => window.told)).map((entry) => entry.message), [{ ready: true, pages: 3, landscape: true }]);
    const sheets = await printed(page);
    assert.equal(sheets.length, 3);
    for (const sheet of sheets) assertSize(sheet, 792, 612, 'landscape sheet');
    // Letter is taller than the landscape sheet: cut, not scaled.
    [sizes[1], sizes[3], sizes[4]].forEach((size, index) => assertSize(sheets[index].images[0], ...size, `page ${index}`));
    await page.close();
  });

  it('scales each page to the paper with fit, on the paper the options name', async () => {
    const cases = [
      // A page smaller than the paper is enlarged to it; the paper's orientation follows the first page.
      { options: { fit: 'fit' }, sizes: [LABEL], sheet: LETTER, image: [528, 792] },
      // The paper from the options is the page box, whatever the printer's.
      { options: { paper: { widthMm: 101.6, heightMm: 152.4 } }, sizes: [LABEL], sheet: LABEL, image: LABEL },
      { options: { paper: { widthMm: 101.6, heightMm: 152.4 }, orientation: 'landscape', fit: 'fit' }, sizes: [LABEL],
        sheet: [432, 288], image: [192, 288] },
      // A Letter page shrunk onto the 4x6 in label; its proportions kept.
      { options: { paper: { widthMm: 101.6, heightMm: 152.4 }, fit: 'shrink' }, sizes: [[612, 792]], sheet: LABEL, image: [288, 288 * 792 / 612] },
    ];
    for (const { options, sizes, sheet, image } of cases) {
      const page = await open(makePdf(sizes), options);
      const sheets = await printed(page);
      const what = JSON.stringify(options);
      assert.equal(sheets.length, 1, what);
      assertSize(sheets[0], ...sheet, `${what} sheet`);
      assertSize(sheets[0].images[0], ...image, `${what} image`);
      await page.close();
    }
  });

  it('prints the pages that exist of a range past the end, and refuses a range that selects none', async () => {
    const page = await open(makePdf([LABEL, LABEL, LABEL]), { pages: '2-9' });
    assert.deepEqual((await page.evaluate(() => window.told)).map((entry) => entry.message), [{ ready: true, pages: 2, landscape: false }]);
    assert.equal((await printed(page)).length, 2);
    await page.close();

    const cases = [
      [{ pages: '5-' }, [LABEL, LABEL, LABEL], { noPages: 3 }],
      [{ pages: '2' }, [LABEL], { noPages: 1 }],
      [{ pages: '3-1' }, [LABEL], 'invalid print option pages: "3-1" runs backwards'],
      [{ pages: '1-3,2' }, [LABEL], 'invalid print option pages: "2" is not after the range before it'],
      [{ pages: 'all' }, [LABEL], 'invalid print option pages: "all" is not a page or a range'],
      [{ fit: 'stretch' }, [LABEL], 'invalid print option fit: expected one of fit, shrink, actual'],
      [{ orientation: 'sideways' }, [LABEL], 'invalid print option orientation: expected one of portrait, landscape'],
      [{ paper: { widthMm: 0, heightMm: 100 } }, [LABEL], 'invalid print option paper: widthMm must be a number from 1 to 2000'],
      [{ duplex: 'long-edge' }, [LABEL], 'invalid print option duplex: the print page cannot apply it'],
      ['[1]', [LABEL], 'invalid print options: expected an object'],
      ['{', [LABEL], 'invalid print options: not JSON'],
    ];
    // A selection of no page tells the count, which the program words as every print system does.
    for (const [options, sizes, answer] of cases) {
      const refused = await open(makePdf(sizes), options);
      const told = await refused.evaluate(() => window.told);
      const expected = typeof answer === 'string' ? { refused: answer } : answer;
      assert.deepEqual(told.map((entry) => entry.message), [expected], JSON.stringify(options));
      assert.deepEqual(told[0].images, []);
      await refused.close();
    }
  });
});
