#!/usr/bin/env bash
# Runs the program against the replacement cloud service in demo mode:
#   - installs what is missing and builds a normal (non-sanitizer) tree in build-run/;
#   - starts hw-devcloud --demo on port 3030 (the address the program's allow-list admits
#     for development) and prints its demo pairing code;
#   - points the settings file at it (serverUrl "http://localhost:3030") unless it names a
#     server already;
#   - starts the program on your display or, when there is none, in a session of its own:
#     a session bus, a Secret Service for the device token, Xvfb and a tray host;
#   - stops the cloud service and that session when the program ends (tray menu "Quit").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${HW_RUN_BUILD_DIR:-build-run}

fail() {
  echo "run: $*" >&2
  exit 1
}

headless=""
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1

# Install and build first: dbus-run-session comes with the packages set-up installs. Without a
# display the rest runs on a session bus of its own, whatever bus the caller has: the Secret
# Service started below must be the one the program is handed.
if [ -z "${HW_RUN_SESSION:-}" ]; then
  scripts/setup.sh
  # The demo asks the demo cloud for updates and trusts a throwaway key of its own, made once
  # in the build tree: the demo build never checks, nor installs, anything a release key signed.
  mkdir -p "$build"
  if [ ! -f "$build/demo-update-key.pub" ]; then
    rm -f "$build/demo-update-key.sec"
    minisign -G -W -p "$build/demo-update-key.pub" -s "$build/demo-update-key.sec" >/dev/null
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_BUILD_TESTS=OFF \
    -DHW_BUILD_BENCH=OFF -DHW_UPDATER_BASE_URL=http://localhost:3030 \
    -DHW_UPDATER_PUBKEY="$(base64 -w0 "$build/demo-update-key.pub")" >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target hoopwright-voru hw-devcloud
  if [ -n "$headless" ]; then
    export HW_RUN_SESSION=1
    exec dbus-run-session -- "$root/scripts/run.sh" "$@"
  fi
fi

program_pid=""
devcloud_pid=""
keyring_pid=""
trayer_pid=""
xvfb_pid=""
runtime_dir=""
devcloud_log=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  for pid in "$program_pid" "$devcloud_pid" "$trayer_pid" "$xvfb_pid" "$keyring_pid"; do
    [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; }
  done
  wait 2>/dev/null
  [ -n "$devcloud_log" ] && rm -f "$devcloud_log"
  [ -n "$runtime_dir" ] && rm -rf "$runtime_dir"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The home folder holds the settings, the keyring and the web engine's caches. An account
# without one (a service account, a user made without a home) gets it created when the
# account may; otherwise the run keeps them in a private folder of the account's own under
# /var/tmp, which outlives a reboot, and says so.
settle_home() {
  if [ -z "${HOME:-}" ]; then
    HOME=$(getent passwd "$(id -u)" | cut -d: -f6) || HOME=""
  fi
  if [ -n "$HOME" ] && [ -d "$HOME" ]; then
    export HOME
    return
  fi
  # /nonexistent is how an account says it has no home on purpose. Only the home itself is
  # made private; missing parents get the usual mode.
  # shellcheck disable=SC2174
  if [[ "$HOME" == /* ]] && [ "$HOME" != /nonexistent ] && mkdir -p -m 0700 -- "$HOME" 2>/dev/null; then
    echo "run: created the home folder $HOME"
    export HOME
    return
  fi
  local own
  own="/var/tmp/hoopwright-voru-$(id -u)"
  mkdir -m 0700 -- "$own" 2>/dev/null || true
  # Another account could have taken the name first: only a private folder of ours will do.
  if [ -L "$own" ] || [ ! -d "$own" ] || [ "$(stat -c %u:%a -- "$own")" != "$(id -u):700" ]; then
    fail "the home folder ${HOME:-(none)} does not exist and cannot be created, and $own is" \
      "not a private folder of this account; set HOME to a folder you can write"
  fi
  echo "run: the home folder ${HOME:-(none)} does not exist and cannot be created; this run" \
    "keeps its settings, keyring and caches in $own"
  HOME=$own
  export HOME
}

# One call to the bus itself; → the answer's value.
bus_ask() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    "org.freedesktop.DBus.$1" "$2" 2>/dev/null | awk '{ print $NF }'
}

# The Secret Service that keeps the device token: a gnome-keyring of this session whose login
# keyring an empty password unlocks (it is created so in a fresh home). Were it not to serve,
# the bus would start another one on demand, one without an unlocked login keyring, and the
# program could not keep its token: so the name must be this daemon's, and a secret must go in
# and come out again, before the program starts.
start_secret_service() {
  local log="$runtime_dir/keyring.log" owner="" pid="" probe=(hw-run-check "$$") stored=""
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<'' >"$log" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 100); do
    kill -0 "$keyring_pid" 2>/dev/null || break
    owner=$(bus_ask GetNameOwner string:org.freedesktop.secrets) && [ -n "$owner" ] && break
    owner=""
    sleep 0.1
  done
  if [ -z "$owner" ]; then
    cat "$log" >&2
    fail "the Secret Service (gnome-keyring-daemon) did not come up on the session bus"
  fi
  pid=$(bus_ask GetConnectionUnixProcessID "string:$owner")
  if [ "$pid" != "$keyring_pid" ]; then
    fail "the session bus hands out another Secret Service (process ${pid:-unknown})" \
      "than the gnome-keyring-daemon this run started (process $keyring_pid)"
  fi
  if printf 'check' | timeout 10 secret-tool store --label='Hoopwright Voru run check' \
    "${probe[@]}" 2>>"$log"; then
    stored=$(timeout 10 secret-tool lookup "${probe[@]}" 2>>"$log") || stored=""
    timeout 10 secret-tool clear "${probe[@]}" 2>/dev/null || true
  fi
  if [ "$stored" != check ]; then
    cat "$log" >&2
    fail "the Secret Service of this run cannot keep the device token: its login keyring" \
      "(${XDG_DATA_HOME:-$HOME/.local/share}/keyrings) does not unlock with an empty password"
  fi
  echo "run: Secret Service: gnome-keyring-daemon (process $keyring_pid), login keyring in" \
    "${XDG_DATA_HOME:-$HOME/.local/share}/keyrings"
}

# Xvfb picks a free display number itself and names it on the descriptor it is given. It must
# not reset when its last client leaves: a reset drops a client that connected meanwhile, such
# as the tray host connecting while the check for its window disconnects.
start_x_server() {
  local named="$runtime_dir/display"
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$named" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$named" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "the X server (Xvfb) could not start"
    sleep 0.1
  done
  [ -s "$named" ] || fail "the X server (Xvfb) did not come up"
  DISPLAY=":$(head -n 1 "$named")"
  export DISPLAY
}

start_tray_host() {
  trayer --edge bottom --align right --widthtype request --height 32 >/dev/null 2>&1 &
  trayer_pid=$!
  for _ in $(seq 100); do
    [ -n "$(xdotool search --pid "$trayer_pid" 2>/dev/null)" ] && return
    kill -0 "$trayer_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the tray host (trayer) could not start"
}

settle_home

# A headless machine: the session is this run's own, so is its runtime folder (0700, removed
# at the end), which the keyring's control socket needs; a missing home or a desktop
# session's runtime folder is never used. The Secret Service comes up before the X server,
# so that a locked keyring fails at once rather than waiting on a prompt nobody sees.
if [ -n "$headless" ]; then
  runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/hw-run-XXXXXX")
  export XDG_RUNTIME_DIR="$runtime_dir"
  start_secret_service
  start_x_server
  start_tray_host
  export QTWEBENGINE_REMOTE_DEBUGGING=${QTWEBENGINE_REMOTE_DEBUGGING:-127.0.0.1:9222}
  echo "run: no display; the program runs under Xvfb $DISPLAY. Its page can be inspected at" \
    "http://$QTWEBENGINE_REMOTE_DEBUGGING"
fi

# The settings file lives in the data folder named after the application identifier; the demo
# workshop is kept beside it, so that the next run finds the station as this one left it.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/com.hoopwright.voru"
mkdir -p "$data_dir"
demo_state="$data_dir/demo-cloud.json"

# The replacement cloud service with the demo workshop; its first lines name the pairing code.
[ -f "$demo_state" ] && echo "run: the demo workshop of an earlier run is kept in $demo_state"
devcloud_log=$(mktemp "${TMPDIR:-/tmp}/hw-devcloud.XXXXXX")
"$build/tools/devcloud/hw-devcloud" --port 3030 --demo --state "$demo_state" >"$devcloud_log" 2>&1 &
devcloud_pid=$!
for _ in $(seq 100); do
  grep -q '^demo pairing code:' "$devcloud_log" && break
  if ! kill -0 "$devcloud_pid" 2>/dev/null; then
    cat "$devcloud_log" >&2
    fail "the demo cloud service could not start (is port 3030 taken? a demo workshop that" \
      "cannot be read is started afresh by removing $demo_state)"
  fi
  sleep 0.1
done
cat "$devcloud_log"

# The demo's kiosk label must not come out of a real printer the user did not choose: labels go
# to a PDF printer (cups-pdf) when the machine has one, and are otherwise switched off, unless
# the settings hold a choice of the user's already.
pdf_printer=$(LC_ALL=C lpstat -v 2>/dev/null | sed -n 's/^device for \([^:]*\): cups-pdf:.*/\1/p' | head -n 1) || true

node - "$data_dir/config.json" "$pdf_printer" <<'EOF'
const fs = require('node:fs');
const [file, pdfPrinter] = process.argv.slice(2);
let settings = {};
try {
  const parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) settings = parsed;
} catch {}
let changed = false;
if (settings.serverUrl == null) {
  settings.serverUrl = 'http://localhost:3030';
  changed = true;
  console.log(`run: ${file} now points at http://localhost:3030`);
} else {
  console.log(`run: ${file} keeps serverUrl ${settings.serverUrl}`);
}
if (settings.printerName != null || settings.printLabelsHere != null) {
  console.log('run: labels print as the settings screen says ("Label printing")');
} else if (pdfPrinter) {
  settings.printerName = pdfPrinter;
  changed = true;
  console.log(`run: the demo prints its labels on the PDF printer ${pdfPrinter}, not on a real one`);
} else {
  settings.printLabelsHere = false;
  changed = true;
  console.log('run: label printing is off for the demo, so that no label reaches a real printer;' +
    ' "Print labels on this station" on the settings screen turns it on');
}
if (changed) fs.writeFileSync(file, JSON.stringify(settings, null, 2));
EOF

# The program runs in the background so that a signal to this script ends it too.
echo "run: starting Hoopwright Voru; choose Quit in its tray menu to end it"
"$root/$build/src/app/hoopwright-voru" &
program_pid=$!
set +e
wait "$program_pid"
code=$?
set -e
program_pid=""
echo "run: the program ended with exit code $code"
exit "$code"
