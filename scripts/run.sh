#!/usr/bin/env bash
# Runs the program against the replacement cloud service in demo mode.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "run: the desktop program is not built yet; this command will start it with the demo cloud." >&2
exit 1
