#!/usr/bin/env bash
# Runs the print agent page's browser tests: headless Chromium driven by playwright-core,
# against a loopback page server and the reference print server.
# Needs Node 20 and Debian's chromium (/usr/bin/chromium, or CHROMIUM_PATH); no display.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/tests/browser"

# playwright-core downloads no browser; the variable makes sure nothing tries.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error </dev/null >/dev/null

# The Windows program's print page uses PDF.js from its own lockfile; installed here for its tests.
print_page_deps="$root/build/print-page-npm"
mkdir -p "$print_page_deps"
cp "$root/src-shell/print-page/package.json" "$root/src-shell/print-page/package-lock.json" "$print_page_deps/"
(cd "$print_page_deps" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error </dev/null >/dev/null)
export CORVANTA_PDFJS_DIR="$print_page_deps/node_modules/pdfjs-dist/build"

chromium_path="${CHROMIUM_PATH:-/usr/bin/chromium}"
if [[ ! -x "$chromium_path" ]]; then
  echo "test-browser: no Chromium at $chromium_path (install Debian's chromium package or set CHROMIUM_PATH)" >&2
  exit 1
fi

# Two files at a time, each with its own browser: the tests mostly wait on the page, and the
# machines have two cores.
exec node --test --test-concurrency=2 tests/ </dev/null
