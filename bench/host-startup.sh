#!/usr/bin/env bash
# Start-up, memory and idle CPU of the real program (normal build in build-run/), inside the
# test services (Xvfb with a tray host, Secret Service). Prints the figures; not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HW_BENCH_BUILD_DIR:-build-run}
scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_BUILD_TESTS=OFF \
  -DHW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target hoopwright-voru hw-devcloud >/dev/null
HW_BENCH_BUILD_DIR="$build" exec scripts/with-services.sh node bench/host/startup.mjs
