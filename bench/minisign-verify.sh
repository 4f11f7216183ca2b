#!/usr/bin/env bash
# Update signature check on a 100 MB package: verifyMinisignFile against `minisign -V` on the
# same file in the same run, on a Release build in build-bench/. Not part of CI.
#   bench/minisign-verify.sh [MB] [rounds]
# Prints both medians and their ratio; exit code 1 when the ratio is above 1.2.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HW_BENCH_BUILD_DIR:-build-bench}
scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 4 --target bench_minisign_verify >/dev/null
exec "$build/bench/bench_minisign_verify" "$@"
