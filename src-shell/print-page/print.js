// Draws document.pdf with PDF.js, every page into a canvas at print resolution (150 dpi, as
// PDF.js's own viewer prints), keeps each as an image, and only then tells the program
// {"ready": true, "pages": N, "landscape": B}; on any failure {"error": TEXT}. The program calls
// Print only after "ready", so nothing is printed half drawn.
import * as pdfjs from './pdf.min.mjs';

const PRINT_SCALE = 150 / 72;

function tell(message) {
  window.chrome.webview.postMessage(JSON.stringify(message));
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
  const sheet = document.createElement('div');
  sheet.className = 'page';
  sheet.appendChild(image);
  document.body.appendChild(sheet);
  page.cleanup();
  return { width: viewport.width, height: viewport.height };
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
  let first = null;
  for (let number = 1; number <= pdf.numPages; number++) {
    const size = await drawPage(pdf, number);
    first = first || size;
  }
  tell({ ready: true, pages: pdf.numPages, landscape: !!first && first.width > first.height });
}

draw().catch((error) => tell({ error: String((error && error.message) || error) }));
