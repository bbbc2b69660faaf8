#!/usr/bin/env bash
# Builds the bench preset and times a 1 MB print through the CUPS print system against
# `lp -d {printer} {file}` plus lpstat polling, and get_printer_capabilities against
# `lpoptions -p {printer} -l` on a PPD queue, on a private cupsd (needs root, cups-daemon).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${CORVANTA_BENCH_BUILD:-$root/build/bench}"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench_cups >/dev/null
"$build/bin/bench_cups"
