#!/usr/bin/env bash
# Builds the bench preset and counts PowerShell starts per command, then times a one-copy print and
# a job followed for 13 s with warm hosts against CORVANTA_POWERSHELL_HOST=off, through the
# PowerShell 7 stand-in (tests/powershell) with the print fixture.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${CORVANTA_BENCH_BUILD:-$root/build/bench}"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench-corvanta-call-powershell bench-fake-print-app >/dev/null
exec python3 "$root/bench/powershell/bench.py" --build "$build/bin" --source "$root" "$@"
