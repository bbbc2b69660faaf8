#!/bin/sh
# Bounded fuzzing of the strict base64 decoder. With clang: libFuzzer for FUZZ_SECONDS (default
# 60). Without: the random-input driver from the Linux build for FUZZ_ITERATIONS (default 2e6).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
if command -v clang++ >/dev/null 2>&1; then
    out=${TMPDIR:-/tmp}/corvanta-fuzz-base64
    clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -DCORVANTA_LIBFUZZER \
        -I"$root/src-shell/src" "$root/tests/fuzz/base64_fuzz.cpp" "$root/src-shell/src/core/base64.cpp" -o "$out"
    exec "$out" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096
fi
build=${BUILD_DIR:-$root/build/c-linux}
cmake --build "$build" --target corvanta-fuzz-base64 -j2
exec "$build/bin/corvanta-fuzz-base64" "${FUZZ_ITERATIONS:-2000000}" "${FUZZ_SEED:-1}"
