#!/usr/bin/env bash
# Builds the shell benchmarks (bench preset) and runs them; under xvfb-run when there is no DISPLAY.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"  # the bench preset's folder
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target corvanta-bench-app minimal-webkit-window
export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=disabled:
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a python3 "$root/bench/shell/bench.py" --build "$build/bin" "$@"
fi
exec python3 "$root/bench/shell/bench.py" --build "$build/bin" "$@"
