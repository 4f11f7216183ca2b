#!/usr/bin/env bash
# The real program's benchmarks, on a normal build in build-run/ inside the test services
# (Xvfb with a tray host, Secret Service). Not part of CI.
#   bench/host.sh startup   start-up to first paint, memory and CPU after a minute idle
#   bench/host.sh soak      seven minutes hidden in the tray: the 10 s page timer and
#                           synchronisation keep their period after the fifth minute
#                           (exit code 1 when they did not)
#   bench/host.sh channel   design bytes and ticks through the page's channel, each figure
#                           with its minimal reference from the same run and the ratio
#   bench/host.sh memory    RSS, PSS and processes after a minute hidden in the tray, beside
#                           a minimal Qt WebEngine window, as built and with each set of
#                           Chromium switches tried, each with the ratio
#   bench/host.sh figures   channel, then memory: every figure the operator feels, each
#                           beside its reference and the ratio
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = figures ]; then
  "$0" channel
  exec "$0" memory
fi
case "${1:-}" in
  startup | soak) targets=() ;;
  channel) targets=(bench_write_file) ;;
  memory) targets=(bench_minimal_webengine_window) ;;
  *) echo "usage: bench/host.sh startup|soak|channel|memory|figures" >&2; exit 2 ;;
esac
build=${HW_BENCH_BUILD_DIR:-build-run}
scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_BUILD_TESTS=OFF \
  -DHW_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${HW_BENCH_JOBS:-$(nproc)}" --target hoopwright-voru hw-devcloud \
  "${targets[@]}" >/dev/null
HW_BENCH_BUILD_DIR="$build" exec scripts/with-services.sh node "bench/host/$1.mjs"
