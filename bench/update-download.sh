#!/usr/bin/env bash
# An update of 100 MiB from the replacement cloud over loopback: the updater's download, and
# download plus signature check, against `curl -o` and `curl -o` + `minisign -V` of the same
# file in the same run; the resident memory growth during the download. Release build in
# build-bench/. Not part of CI.
#   bench/update-download.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HW_BENCH_BUILD_DIR:-build-bench}
scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 4 --target bench_package_download >/dev/null
exec "$build/bench/bench_package_download" "$@"
