#!/usr/bin/env bash
# Runs a command inside services of its own that the test suites use, and stops them and
# removes their files afterwards. None of them is the machine's or the user's: a desktop's
# keyring, display or printers are never touched, and a second run beside this one gets its own.
#   - a D-Bus session with an unlocked Secret Service (gnome-keyring), for the device token;
#   - an X server (Xvfb) for the real program and its tray;
#   - a CUPS scheduler with a PDF printer ("HoopwrightPDF", cups-pdf) for the printing commands.
#   - a loopback network and a /tmp of its own: the replacement cloud listens on the development
#     port the program admits (3030), which the demo or another run may hold on the machine's
#     loopback, and an X server of another network namespace would take over the socket
#     files of the same display number in a shared /tmp. Making them takes root: an ordinary
#     user's run goes through sudo for that step and then on as the user.
# Usage: scripts/with-services.sh COMMAND [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ -z "${HW_IN_OWN_NAMESPACE:-}" ]; then
  as_root=() as_caller=()
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo --preserve-env --)
    as_caller=(--as "$(id -u):$(id -g)")
  fi
  scratch=$(mktemp -d /tmp/hw-run.XXXXXX)
  chmod 1777 "$scratch"
  trap '"${as_root[@]}" rm -rf -- "$scratch"' EXIT
  export HW_IN_OWN_NAMESPACE=1 HW_CALLER_PATH="$PATH" HW_CALLER_HOME="$HOME"
  set +e
  "${as_root[@]}" unshare --net --mount -- "$here/own-namespace.sh" "$scratch" "${as_caller[@]}" "$0" "$@"
  exit $?
fi

if [ -z "${HW_IN_DBUS_SESSION:-}" ]; then
  export HW_IN_DBUS_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

pids=()
folders=()
cups_socket=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$cups_socket" ] && { "$here/private-cups.sh" stop "$cups_socket" || true; }
  for f in "${folders[@]}"; do rm -rf -- "$f"; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The keyring's files and control socket live in folders of this run's own. Its login keyring
# is created with an empty password, which unlocks it.
runtime=$(mktemp -d /tmp/hw-services.XXXXXX)
folders+=("$runtime")
export XDG_RUNTIME_DIR="$runtime/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
if [ -z "${XDG_DATA_HOME:-}" ]; then
  export XDG_DATA_HOME="$runtime/data"
  mkdir -m 0700 "$XDG_DATA_HOME"
fi
gnome-keyring-daemon --foreground --unlock --components=secrets <<<'' >"$runtime/keyring.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/keyring/control" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
export GNOME_KEYRING_CONTROL="$XDG_RUNTIME_DIR/keyring"

# X server. It picks a free display number itself (a number chosen here by its lock file could
# be taken by another run starting at the same moment) and never resets: by default Xvfb resets
# when its last client leaves and drops a client that connected during the reset, which fails a
# test that starts a program just as the previous one's last window closed. The caller's own
# display is not used: its size, depth and window manager would be the machine's, not the run's.
named="$runtime/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$named" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$named" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break # it could not start
  sleep 0.1
done
display=$(head -n 1 "$named")
[ -n "$display" ] || { echo "with-services: the X server (Xvfb) did not come up" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

# CUPS with a PDF printer; `lp` and `lpstat`, the program's printing tools, find it through
# CUPS_SERVER.
if cups=$("$here/private-cups.sh" start); then
  cups_socket=$(head -n 1 <<<"$cups")
  export CUPS_SERVER="$cups_socket"
else
  echo "with-services: CUPS could not be started; printer tests will fail" >&2
fi

"$@"
