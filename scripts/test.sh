#!/usr/bin/env bash
# Installs what is missing, builds everything (sanitizers on, warnings as errors) and runs
# every suite inside the services they use. Exits non-zero when any suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${HW_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHW_SANITIZE=ON -DHW_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
exec scripts/with-services.sh scripts/run-suites.sh "$build"
