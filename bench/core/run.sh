#!/usr/bin/env bash
# Builds the bench preset and runs the core's benchmarks: output capture against Python's
# subprocess.run, and in-process dispatch of greet.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${CORVANTA_BENCH_BUILD:-$root/build/bench}"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench_capture bench_dispatch bench-flood-child >/dev/null
"$build/bin/bench_capture"
"$build/bin/bench_dispatch"
