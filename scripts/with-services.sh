#!/usr/bin/env bash
# Runs a command inside the services the test suites use, and stops them afterwards:
#   - a D-Bus session with an unlocked Secret Service (gnome-keyring), for the device token;
#   - an X server (Xvfb) for the real program and its tray;
#   - cupsd with a PDF printer ("HoopwrightPDF", cups-pdf) for the printing commands.
# Usage: scripts/with-services.sh COMMAND [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ -z "${HW_IN_DBUS_SESSION:-}" ]; then
  export HW_IN_DBUS_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Secret Service: an empty password unlocks a fresh login keyring.
export XDG_DATA_HOME="${XDG_DATA_HOME:-$(mktemp -d /tmp/hw-xdg-data.XXXXXX)}"
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

# X server. It picks a free display number itself (a number chosen here by its lock file could
# be taken by another run starting at the same moment) and never resets: by default Xvfb resets
# when its last client leaves and drops a client that connected during the reset, which fails a
# test that starts a program just as the previous one's last window closed.
if [ -z "${DISPLAY:-}" ] || [ -n "${HW_FORCE_XVFB:-}" ]; then
  named=$(mktemp /tmp/hw-xvfb-display.XXXXXX)
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$named" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$named" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break # it could not start
    sleep 0.1
  done
  display=$(head -n 1 "$named")
  rm -f "$named"
  [ -n "$display" ] || { echo "with-services: the X server (Xvfb) did not come up" >&2; exit 1; }
  export DISPLAY=":$display"
fi

# CUPS with a PDF printer.
"$here/start-cups.sh" || echo "with-services: CUPS could not be started; printer tests will fail" >&2

"$@"
