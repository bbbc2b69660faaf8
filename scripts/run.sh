#!/usr/bin/env bash
# Builds the agent (Linux preset) and starts its window; under xvfb-run when there is no DISPLAY.
# CORVANTA_BUILD_DIR picks the build folder (default build/linux).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANTA_BUILD_DIR:-$root/build/linux}"
cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j2 --target corvanta
if [ -z "${DISPLAY:-}" ]; then
  echo "No DISPLAY: starting the window under xvfb-run." >&2
  exec xvfb-run -a "$build/bin/corvanta"
fi
exec "$build/bin/corvanta"
