#!/usr/bin/env bash
# Builds the bench preset and runs the core's benchmarks: output capture against Python's
# subprocess.run, and in-process dispatch of greet.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"  # the bench preset's folder
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target bench_capture bench_dispatch bench-flood-child >/dev/null
"$build/bin/bench_capture"
"$build/bin/bench_dispatch"
