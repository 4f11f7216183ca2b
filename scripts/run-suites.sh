#!/usr/bin/env bash
# Runs every suite against an already built tree; called inside scripts/with-services.sh.
# Every suite runs even when an earlier one failed; the exit code says whether all passed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=()

echo "== C++ suites (ctest)"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" || failed+=(ctest)

echo "== page and whole-program suites (node --test)"
HW_BUILD_DIR="$build" npm test --silent || failed+=(node)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
