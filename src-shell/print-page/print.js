// Draws document.pdf with PDF.js, every chosen page into a canvas at print resolution (150 dpi, as
// PDF.js's own viewer prints), keeps each as an image laid out at the page's own size in CSS points
// (1/72 in, the PDF's unit), and only then tells the program {"ready": true, "pages": N,
// "landscape": B}. The options the program serves in print-options.json (pages, fit, orientation,
// paper) choose the pages and how each sits on the sheet; options it cannot honour are
// {"refused": TEXT}, a page range that selects no page of the document is {"noPages": COUNT} (the
// program words it as every print system does), and any other failure is {"error": TEXT}. The
// program calls Print only after "ready", so nothing is printed half drawn.
import * as pdfjs from './pdf.min.mjs';

const PRINT_DPI = 150;
const PRINT_SCALE = PRINT_DPI / 72;
const FITS = ['fit', 'shrink', 'actual'];
const ORIENTATIONS = ['portrait', 'landscape'];
const MIN_PAPER_MM = 1;
const MAX_PAPER_MM = 2000;

// An error the program reports as it is: the request asked for something this page will not do.
class Refusal extends Error {}

// The page ranges select no page of a document of `count` pages.
class NoPages extends Error {
  constructor(count) {
    super(`the document has ${count} ${count === 1 ? 'page' : 'pages'}`);
    this.count = count;
  }
}

function tell(message) {
  window.chrome.webview.postMessage(JSON.stringify(message));
}

// "1-3,5,8-": ascending 1-based ranges that do not overlap, as the program checks them too.
function parsePageRanges(text) {
  const ranges = [];
  for (const part of text.split(',')) {
    const found = /^\s*(\d+)\s*(?:(-)\s*(\d*)\s*)?$/.exec(part);
    if (!found) throw new Refusal(`invalid print option pages: "${part.trim()}" is not a page or a range`);
    const first = Number(found[1]);
    const last = found[2] ? (found[3] ? Number(found[3]) : Infinity) : first;
    if (first < 1) throw new Refusal('invalid print option pages: pages are counted from 1');
    if (last < first) throw new Refusal(`invalid print option pages: "${part.trim()}" runs backwards`);
    const previous = ranges[ranges.length - 1];
    if (previous && first <= previous.last) throw new Refusal(`invalid print option pages: "${part.trim()}" is not after the range before it`);
    ranges.push({ first, last });
  }
  return ranges;
}

// The options as served; every member checked, none ignored. Duplex, colour, copies and the printer
// are the print settings' business and never reach this page.
function checkOptions(options) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) throw new Refusal('invalid print options: expected an object');
  const checked = {};
  for (const [name, value] of Object.entries(options)) {
    if (name === 'pages') {
      if (typeof value !== 'string') throw new Refusal('invalid print option pages: expected a text');
      checked.pages = parsePageRanges(value);
    } else if (name === 'fit') {
      if (!FITS.includes(value)) throw new Refusal(`invalid print option fit: expected one of ${FITS.join(', ')}`);
      checked.fit = value;
    } else if (name === 'orientation') {
      if (!ORIENTATIONS.includes(value)) throw new Refusal(`invalid print option orientation: expected one of ${ORIENTATIONS.join(', ')}`);
      checked.orientation = value;
    } else if (name === 'paper') {
      const size = (key) => {
        const mm = value && value[key];
        if (typeof mm !== 'number' || !(mm >= MIN_PAPER_MM && mm <= MAX_PAPER_MM))
          throw new Refusal(`invalid print option paper: ${key} must be a number from ${MIN_PAPER_MM} to ${MAX_PAPER_MM}`);
        return mm;
      };
      checked.paper = { widthMm: size('widthMm'), heightMm: size('heightMm') };
    } else {
      throw new Refusal(`invalid print option ${name}: the print page cannot apply it`);
    }
  }
  return checked;
}

async function takeOptions() {
  const answer = await fetch('print-options.json');
  if (!answer.ok) throw new Error('the print options could not be read');
  let options;
  try {
    options = JSON.parse(await answer.text());
  } catch {
    throw new Refusal('invalid print options: not JSON');
  }
  return checkOptions(options);
}

function chosenPages(count, options) {
  if (!options.pages) return Array.from({ length: count }, (_, index) => index + 1);
  const chosen = [];
  for (let number = 1; number <= count; number++)
    if (options.pages.some((range) => number >= range.first && number <= range.last)) chosen.push(number);
  if (chosen.length === 0)
    throw new NoPages(count);
  return chosen;
}

async function drawPage(pdf, number) {
  const page = await pdf.getPage(number);
  const viewport = page.getViewport({ scale: PRINT_SCALE });
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(viewport.width);
  canvas.height = Math.round(viewport.height);
  const context = canvas.getContext('2d', { alpha: false });
  context.fillStyle = '#fff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  // The print intent draws without animation frames, which a hidden view may never get.
  await page.render({ canvasContext: context, viewport, intent: 'print' }).promise;
  const blob = await new Promise((resolve, reject) =>
    canvas.toBlob((made) => (made ? resolve(made) : reject(new Error('page ' + number + ' could not be kept'))), 'image/png'));
  const image = new Image();
  image.src = URL.createObjectURL(blob);
  await image.decode();
  canvas.width = canvas.height = 0;  // the image holds the page now
  // The page's own size in points (rotation included), whatever the drawing's resolution.
  const { width, height } = page.getViewport({ scale: 1 });
  page.cleanup();
  return { image, width, height };
}

// The sheet is the paper: the one the options name, else the printer's own in the orientation
// asked for. Each page sits in its middle at its own size (actual), at its own size unless larger
// than the sheet (shrink, the default, as SumatraPDF and CUPS print), or as large as fits (fit).
function layOut(drawn, options) {
  const first = drawn[0];
  const orientation = options.orientation || (first.width > first.height ? 'landscape' : 'portrait');
  let pageSize = orientation;
  let sheet = 'width: 100vw; height: 100vh;';
  if (options.paper) {
    const short = Math.min(options.paper.widthMm, options.paper.heightMm);
    const long = Math.max(options.paper.widthMm, options.paper.heightMm);
    const [width, height] = orientation === 'landscape' ? [long, short] : [short, long];
    pageSize = `${width}mm ${height}mm`;
    sheet = `width: ${width}mm; height: ${height}mm;`;
  }
  const style = document.createElement('style');
  style.textContent = `@page { size: ${pageSize}; margin: 0; }\n.page { ${sheet} }`;
  document.head.appendChild(style);
  const fit = options.fit || 'shrink';
  for (const { image, width, height } of drawn) {
    image.className = fit;
    // CSS points are the PDF's points: 1/72 in on paper, whatever the image's pixels.
    image.style.width = fit === 'fit' ? '100%' : `${width}pt`;
    image.style.height = fit === 'fit' ? '100%' : `${height}pt`;
    const page = document.createElement('div');
    page.className = 'page';
    page.appendChild(image);
    document.body.appendChild(page);
  }
  return orientation === 'landscape';
}

// The program serves the printed file's name; as the page's title it becomes the print job's name,
// by which the program finds its job in the queue. Without it the job keeps the page's own title.
async function takeTitle() {
  try {
    const answer = await fetch('document-name.txt');
    const name = answer.ok ? (await answer.text()).trim() : '';
    if (name) document.title = name;
  } catch {
    // the title is a help for the queue, not a condition of the print
  }
}

async function draw() {
  const options = await takeOptions();
  await takeTitle();
  // The worker's code runs on this page's thread: no worker script to load, nothing throttled.
  globalThis.pdfjsWorker = await import('./pdf.worker.min.mjs');
  pdfjs.GlobalWorkerOptions.workerSrc = './pdf.worker.min.mjs';
  // The character maps and standard fonts are served beside this page: without them text in a font
  // the PDF does not embed, Chinese, Japanese and Korean above all, is drawn as nothing.
  const pdf = await pdfjs.getDocument({
    url: 'document.pdf', isEvalSupported: false, disableRange: true, disableStream: true, disableAutoFetch: true,
    cMapUrl: './cmaps/', cMapPacked: true, standardFontDataUrl: './standard_fonts/',
  }).promise;
  if (pdf.numPages < 1) throw new Error('the document has no pages');
  const drawn = [];
  for (const number of chosenPages(pdf.numPages, options)) drawn.push(await drawPage(pdf, number));
  const landscape = layOut(drawn, options);
  tell({ ready: true, pages: drawn.length, landscape });
}

draw().catch((error) => {
  const text = String((error && error.message) || error);
  if (error instanceof NoPages) tell({ noPages: error.count });
  else tell(error instanceof Refusal ? { refused: text } : { error: text });
});
