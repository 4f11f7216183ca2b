#!/bin/sh
# Runs a Windows program under Wine in its own prefix and stops the prefix's server afterwards,
# so nothing outlives the test.
#   run-under-wine.sh <wine> <prefix folder> <program.exe> [arguments...]
set -u
wine=$1
export WINEPREFIX="$2"
shift 2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server=wineserver
"$wine" "$@" </dev/null
status=$?
"$server" -k >/dev/null 2>&1
exit $status
