#!/usr/bin/env bash
# Seven minutes with the window hidden in the tray: the 10 s page timer and synchronisation
# keep their period after the fifth minute. Exit code 1 when they did not. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HW_BENCH_BUILD_DIR:-build-run}
scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_BUILD_TESTS=OFF \
  -DHW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target hoopwright-voru hw-devcloud >/dev/null
HW_BENCH_BUILD_DIR="$build" exec scripts/with-services.sh node bench/host/soak.mjs
