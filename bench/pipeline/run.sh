#!/usr/bin/env bash
# Builds the print pipeline benchmarks (bench preset) and runs them: strict base64 against Python's
# binascii, and the peak memory of print_pdf_bytes through corvanta-call and PowerShell 7.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"  # the bench preset's folder
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target corvanta-bench-base64 corvanta-bench-print-memory corvanta-bench-call-powershell
status=0
"$build/bin/corvanta-bench-base64" || status=$?
echo
"$build/bin/corvanta-bench-print-memory" || status=$?
exit "$status"
