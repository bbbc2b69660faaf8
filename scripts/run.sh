#!/usr/bin/env bash
# Builds the agent (Linux preset) and starts its window; under xvfb-run when there is no DISPLAY.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/linux"  # the linux preset's folder
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target corvanta
if [ -z "${DISPLAY:-}" ]; then
  echo "No DISPLAY: starting the window under xvfb-run." >&2
  exec xvfb-run -a "$build/bin/corvanta"
fi
exec "$build/bin/corvanta"
