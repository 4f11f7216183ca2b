#!/usr/bin/env bash
# Runs the program against the replacement cloud service in demo mode:
#   - installs what is missing and builds a normal (non-sanitizer) tree in build-run/;
#   - starts hw-devcloud --demo on port 3030 (the address the program's allow-list admits
#     for development) and prints its demo pairing code;
#   - points the settings file at it (serverUrl "http://localhost:3030") unless it names a
#     server already;
#   - starts the program on your display, or under Xvfb with a tray host when there is none;
#   - stops the cloud service when the program ends (tray menu "Quit").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${HW_RUN_BUILD_DIR:-build-run}

headless=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  # A session bus of its own, for the Secret Service that keeps the device token.
  if [ -z "${HW_IN_DBUS_SESSION:-}" ] && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    export HW_IN_DBUS_SESSION=1
    exec dbus-run-session -- "$0" "$@"
  fi
fi

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_BUILD_TESTS=OFF \
  -DHW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target hoopwright-voru hw-devcloud

devcloud_pid=""
trayer_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$devcloud_pid" ] && kill "$devcloud_pid" 2>/dev/null || true
  [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${devcloud_log:-}" ] && rm -f "$devcloud_log"
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A headless machine: an X server, a tray host and a Secret Service for the device token,
# all ended with the program.
if [ -n "$headless" ]; then
  eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  trayer --edge bottom --align right --widthtype request --height 32 >/dev/null 2>&1 &
  trayer_pid=$!
  for _ in $(seq 50); do [ -n "$(xdotool search --pid "$trayer_pid" 2>/dev/null)" ] && break; sleep 0.1; done
  export QTWEBENGINE_REMOTE_DEBUGGING=${QTWEBENGINE_REMOTE_DEBUGGING:-127.0.0.1:9222}
  echo "run: no display; the program runs under Xvfb $DISPLAY. Its page can be inspected at" \
    "http://$QTWEBENGINE_REMOTE_DEBUGGING"
fi

# The replacement cloud service with the demo workshop; its first lines name the pairing code.
devcloud_log=$(mktemp /tmp/hw-devcloud.XXXXXX)
"$build/tools/devcloud/hw-devcloud" --port 3030 --demo >"$devcloud_log" 2>&1 &
devcloud_pid=$!
for _ in $(seq 100); do
  grep -q '^demo pairing code:' "$devcloud_log" && break
  if ! kill -0 "$devcloud_pid" 2>/dev/null; then
    cat "$devcloud_log" >&2
    echo "run: the demo cloud service could not start (is port 3030 taken?)" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$devcloud_log"

# The settings file lives in the data folder named after the application identifier.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/com.hoopwright.voru"
mkdir -p "$data_dir"
node - "$data_dir/config.json" <<'EOF'
const fs = require('node:fs');
const file = process.argv[2];
let settings = {};
try {
  const parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) settings = parsed;
} catch {}
if (settings.serverUrl == null) {
  settings.serverUrl = 'http://localhost:3030';
  fs.writeFileSync(file, JSON.stringify(settings, null, 2));
  console.log(`run: ${file} now points at http://localhost:3030`);
} else {
  console.log(`run: ${file} keeps serverUrl ${settings.serverUrl}`);
}
EOF

echo "run: starting Hoopwright Voru; choose Quit in its tray menu to end it"
set +e
"$root/$build/src/app/hoopwright-voru"
code=$?
set -e
echo "run: the program ended with exit code $code"
exit "$code"
