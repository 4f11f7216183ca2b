#!/usr/bin/env bash
# The updater's benchmarks on a Release build in build-bench/ (not part of CI):
#   bench/updater.sh download [rounds]   an update of 100 MiB from the replacement cloud over
#       loopback: the download, and download plus signature check, against `curl -o` and
#       `curl -o` + `minisign -V` of the same file in the same run; resident memory growth
#   bench/updater.sh verify [MB] [rounds]   the signature check alone against `minisign -V`
#       on the same file; exit code 1 when it takes more than 1.2 times as long
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  download) target=bench_package_download ;;
  verify) target=bench_minisign_verify ;;
  *) sed -n '2,8s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac
shift
build=${HW_BENCH_BUILD_DIR:-build-bench}
scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 4 --target "$target" >/dev/null
exec "$build/bench/$target" "$@"
