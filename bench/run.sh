#!/usr/bin/env bash
# Runs the benchmarks of one area (default: pipeline), or of every area with "all": each area runs
# even when one before it failed, and the exit status is non-zero if any did.
#   bench/run.sh [core|pipeline|shell|cups|all]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
area="${1:-pipeline}"
if [ "$area" = all ]; then
  failed=()
  for script in "$here"/*/run.sh; do
    name="$(basename "$(dirname "$script")")"
    "$script" || failed+=("$name")
    echo
  done
  if [ "${#failed[@]}" -gt 0 ]; then
    echo "bench: these areas failed: ${failed[*]}" >&2
    exit 1
  fi
else
  exec "$here/$area/run.sh"
fi
