#!/usr/bin/env bash
# Runs the benchmarks of one area (default: pipeline), or of every area with "all".
#   bench/run.sh [core|pipeline|shell|all]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
area="${1:-pipeline}"
if [ "$area" = all ]; then
  for script in "$here"/*/run.sh; do "$script"; echo; done
else
  exec "$here/$area/run.sh"
fi
